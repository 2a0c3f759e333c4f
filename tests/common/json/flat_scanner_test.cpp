#include "common/json/flat_scanner.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/json/decode.h"

namespace common::json {
namespace {

// The members of the object `text` as "name=value;", each read by the type
// its name starts with (s: string, d: double, i: int64, other: skipped) and
// null first; nullopt when the scanner declines the object.
std::optional<std::string> Members(std::string_view text) {
  FlatScanner scanner(text);
  std::string out;
  const bool ok = scanner.ReadObject([&out](std::string_view name, FlatScanner& s) {
    out += fmt::format("{}=", name);
    std::string str;
    double d = 0;
    int64_t i = 0;
    bool read = false;
    if (s.TakeNull()) {
      out += "null";
      read = true;
    } else if (name.starts_with('s')) {
      read = s.ReadString(&str);
      out += str;
    } else if (name.starts_with('d')) {
      read = s.ReadDouble(&d);
      out += fmt::format("{}", d);
    } else if (name.starts_with('i')) {
      read = s.ReadInt64(&i);
      out += fmt::format("{}", i);
    } else {
      read = s.SkipScalar();
      out += "skipped";
    }
    out += ';';
    return read;
  });
  if (!ok || !scanner.AtEnd()) return std::nullopt;
  return out;
}

// The same through the general reader.
std::string GeneralMembers(std::string_view text) {
  const auto parsed = Parse(text);
  if (!parsed) return "parse error: " + parsed.error();
  std::string out;
  for (const auto& [name, v] : parsed->items()) {
    out += name + "=";
    if (v.is_null()) {
      out += "null";
    } else if (name.starts_with('s')) {
      out += v.get<std::string>();
    } else if (name.starts_with('d')) {
      out += fmt::format("{}", v.get<double>());
    } else if (name.starts_with('i')) {
      out += fmt::format("{}", v.get<int64_t>());
    } else {
      out += "skipped";
    }
    out += ';';
  }
  return out;
}

TEST(FlatScanner, ReadsPlainMembersAsTheGeneralReaderDoes) {
  const struct {
    const char* text;
    const char* members;
  } cases[] = {
      {"{}", ""},
      {" \t\r\n{ \"s\" : \"a\" , \"i\" : -3 }\n", "s=a;i=-3;"},
      {R"({"s":"\"\\\/\b\f\n\r\t"})", "s=\"\\/\b\f\n\r\t;"},
      {R"({"s":"\u00e9\u20AC\ud83d\ude00","s2":"caf\u00e9 long enough to pass a word at a time"})",
       "s=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80;s2=caf\xC3\xA9 long enough to pass a word at a time;"},
      {"{\"s\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}", "s=caf\xC3\xA9 \xF0\x9F\x98\x80;"},
      {R"({"d":-0,"d2":-0.0,"d3":1.5e3,"d4":18446744073709551615,"d5":-9223372036854775808})",
       "d=0;d2=-0;d3=1500;d4=1.8446744073709552e+19;d5=-9.223372036854776e+18;"},
      {R"({"d":123456789012345678901234567890,"d2":1E-2})", "d=1.2345678901234568e+29;d2=0.01;"},
      {R"({"i":9223372036854775807,"i2":-9223372036854775808,"i3":0})",
       "i=9223372036854775807;i2=-9223372036854775808;i3=0;"},
      {R"({"s":null,"d":null,"i":null,"x":null})", "s=null;d=null;i=null;x=null;"},
      {R"({"x":true,"y":false,"z":"\u0041","w":-1.5e-3,"":1})", "x=skipped;y=skipped;z=skipped;w=skipped;=skipped;"},
      {R"({"s":"a","s":"b"})", "s=a;s=b;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Members(c.text), std::optional<std::string>(c.members)) << c.text;
    EXPECT_EQ(GeneralMembers(c.text), c.members) << c.text;
  }
}

TEST(FlatScanner, DeclinesWhatItLeavesToTheGeneralReader) {
  const char* cases[] = {
      // structure
      "",
      "[]",
      "null",
      R"({"s":"a")",
      R"({"s" "a"})",
      R"({"s":"a",})",
      R"({,})",
      R"({"s":"a"} x)",
      R"({"s":"a"}})",
      // nested values, names with escapes or bytes beyond ASCII, control bytes
      R"({"x":[1]})",
      R"({"x":{}})",
      R"({"\u0073":"a"})",
      "{\"\xC3\xA9\":1}",
      "{\"s\x01\":1}",
      "{\"s\":\"a\x01\"}",
      // strings
      "{\"s\":\"\xFF\"}",
      "{\"s\":\"\xC0\xAF\"}",
      "{\"s\":\"\xED\xA0\x80\"}",
      R"({"s":"\ud800"})",
      R"({"s":"\ud800\u0041"})",
      R"({"s":"\udc00"})",
      R"({"s":"\q"})",
      R"({"s":"\u12"})",
      R"({"s":"\u12g4"})",
      R"({"s":1})",
      R"({"x":"\x"})",
      R"({"x":tru})",
      // numbers
      R"({"d":"1"})",
      R"({"d":01})",
      R"({"d":.5})",
      R"({"d":1.})",
      R"({"d":-})",
      R"({"d":+1})",
      R"({"d":1e})",
      R"({"d":1e999})",
      R"({"d":-1e999})",
      R"({"x":1e999})",
      R"({"d":NaN})",
      R"({"i":1.0})",
      R"({"i":1e2})",
      R"({"i":9223372036854775808})",
      R"({"i":-9223372036854775809})",
      R"({"i":true})",
  };
  for (const char* text : cases) {
    EXPECT_EQ(Members(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace common::json
