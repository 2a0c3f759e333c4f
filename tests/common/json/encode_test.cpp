#include "common/json/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

namespace common::json {
namespace {

TEST(JsonEncode, Floats) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {1e-7, "1e-07"},
      {1e-6, "0.000001"},
      {-1e-6, "-0.000001"},
      {0.1, "0.1"},
      {123456789012, "123456789012"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {-0.0, "-0"},
      {0.0, "0"},
      {3.0, "3"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeFloat(c.in).value_or("<none>"), c.out) << c.out;

  EXPECT_FALSE(EncodeFloat(std::nan("")).has_value());
  EXPECT_FALSE(EncodeFloat(-std::numeric_limits<double>::infinity()).has_value());
  std::string out = "x";
  EXPECT_FALSE(AppendFloat(&out, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "x");
}

TEST(JsonEncode, FloatsReadBackExactly) {
  std::mt19937_64 gen(42);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = gen();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const auto text = EncodeFloat(d);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::strtod(text->c_str(), nullptr), d) << *text;
  }
}

TEST(JsonEncode, Strings) {
  EXPECT_EQ(EncodeString("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")");
  EXPECT_EQ(EncodeString("a\\b\n\r\t\b\f\x01\x1f\x7f"), R"("a\\b\n\r\t\b\f\u0001\u001f)"
                                                        "\x7f\"");
  EXPECT_EQ(EncodeString("line\xE2\x80\xA8para\xE2\x80\xA9"), R"("line\u2028para\u2029")");
  // Valid multi-byte text passes; stray, truncated, overlong and surrogate bytes become \ufffd each.
  EXPECT_EQ(EncodeString("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(EncodeString("a\xFF"
                         "b\xE2\x82"),
            R"("a\ufffdb\ufffd\ufffd")");
  EXPECT_EQ(EncodeString("\xC0\xAF\xED\xA0\x80"), R"("\ufffd\ufffd\ufffd\ufffd\ufffd")");
  EXPECT_EQ(EncodeString(std::string("\0", 1)), R"("\u0000")");
}

TEST(JsonEncode, MapObjectsHaveSortedKeys) {
  EXPECT_EQ(EncodeStringMap({{"b", "2"}, {"a", "<1>"}, {"c", ""}}), R"({"a":"\u003c1\u003e","b":"2","c":""})");
  EXPECT_EQ(EncodeObject({{"z", "1"}, {"y", "[true]"}}), R"({"y":[true],"z":1})");
  EXPECT_EQ(EncodeObject({}), "{}");
}

}  // namespace
}  // namespace common::json
