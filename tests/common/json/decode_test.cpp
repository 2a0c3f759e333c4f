#include "common/json/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace common::json {
namespace {

struct Record {
  std::string name;
  bool on = false;
  int64_t big = 0;
  int32_t small = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  std::string inner_text;
  int64_t inner_num = 0;
  bool inner_present = false;
};

common::Status DecodeRecord(std::string_view text, Record* r) {
  auto v = Parse(text);
  if (!v) return common::Status::Error(v.error());
  return ObjectReader("rec")
      .Text("name", &r->name)
      .Bool("on", &r->on)
      .Int64("big", &r->big)
      .Int32("small", &r->small)
      .Double("ratio", &r->ratio)
      .TextList("tags", &r->tags)
      .Object(
          "inner",
          [r](const Value& o, const std::string& path) {
            return ObjectReader(path).Text("text", &r->inner_text).Int64("num", &r->inner_num).Decode(o);
          },
          &r->inner_present)
      .Decode(*v);
}

TEST(JsonDecode, AppliesMembersInFileOrderWithCaseFolding) {
  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"NAME":"a","unknown":[1,{"x":2}],"Name":"b","BIG":7,"big":8,"On":true,
      "inner":{"text":"t"},"INNER":{"num":5},"\u212aey":1})",
                           &r));
  EXPECT_EQ(r.name, "b");  // later member wins
  EXPECT_EQ(r.big, 8);
  EXPECT_TRUE(r.on);
  // Two objects for one field both apply, as a streaming reader merges them.
  EXPECT_EQ(r.inner_text, "t");
  EXPECT_EQ(r.inner_num, 5);
  EXPECT_TRUE(r.inner_present);

  // Same key written twice keeps its place in the sequence.
  Record d;
  ASSERT_TRUE(DecodeRecord(R"({"name":"1","NAME":"2","name":"3"})", &d));
  EXPECT_EQ(d.name, "3");
}

TEST(JsonDecode, FoldsKelvinSignAndLongS) {
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));
  EXPECT_TRUE(EqualFold("\xC5\xBFize", "SIZE"));
  EXPECT_FALSE(EqualFold("\xC3\xA9", "e"));
  EXPECT_FALSE(EqualFold("sizes", "size"));
}

TEST(JsonDecode, NullLeavesScalarsAndClearsLists) {
  Record r;
  r.name = "keep";
  r.big = 3;
  r.tags = {"x"};
  r.inner_present = true;
  ASSERT_TRUE(DecodeRecord(R"({"name":null,"big":null,"tags":null,"inner":null})", &r));
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.big, 3);
  EXPECT_TRUE(r.tags.empty());
  EXPECT_FALSE(r.inner_present);

  ASSERT_TRUE(DecodeRecord(R"({"tags":["a",null,"c"]})", &r));
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "", "c"}));
}

TEST(JsonDecode, NumberRanges) {
  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"big":-9223372036854775808,"small":-2147483648,"ratio":1e300})", &r));
  EXPECT_EQ(r.big, INT64_MIN);
  EXPECT_EQ(r.small, INT32_MIN);
  EXPECT_EQ(r.ratio, 1e300);
  ASSERT_TRUE(DecodeRecord(R"({"big":9223372036854775807,"small":2147483647,"ratio":3})", &r));
  EXPECT_EQ(r.big, INT64_MAX);
  EXPECT_EQ(r.small, INT32_MAX);
  EXPECT_EQ(r.ratio, 3.0);
}

TEST(JsonDecode, WrongValuesFailNamingThePath) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name":5})", "rec.name: expected string, got number"},
      {R"({"on":"true"})", "rec.on: expected bool, got string"},
      {R"({"big":"12"})", "rec.big: expected integer, got string"},
      {R"({"big":1.5})", "rec.big: expected integer, got real number 1.5"},
      {R"({"big":1e3})", "rec.big: expected integer, got real number 1000"},
      {R"({"big":9223372036854775808})", "rec.big: number 9223372036854775808 out of range for int64"},
      {R"({"big":-9223372036854775809})", "rec.big: number -9223372036854775808 out of range for int64"},
      {R"({"big":1e30})", "rec.big: number 1e+30 out of range for int64"},
      {R"({"small":2147483648})", "rec.small: number 2147483648 out of range for int32"},
      {R"({"small":-2147483649})", "rec.small: number -2147483649 out of range for int32"},
      {R"({"ratio":true})", "rec.ratio: expected number, got bool"},
      {R"({"tags":"eth"})", "rec.tags: expected array, got string"},
      {R"({"tags":["a",1]})", "rec.tags[1]: expected string, got number"},
      {R"({"inner":[]})", "rec.inner: expected object, got array"},
      {R"({"inner":{"num":false}})", "rec.inner.num: expected integer, got bool"},
      {R"([])", "rec: expected object, got array"},
  };
  for (const Case& c : cases) {
    Record r;
    auto st = DecodeRecord(c.json, &r);
    ASSERT_FALSE(st.ok()) << c.json;
    EXPECT_EQ(st.error(), c.error) << c.json;
  }
}

TEST(JsonDecode, FirstBadMemberStopsTheDecode) {
  Record r;
  EXPECT_FALSE(DecodeRecord(R"({"name":"a","big":"x","small":4})", &r).ok());
  EXPECT_EQ(r.small, 0);
}

TEST(JsonParse, SyntaxErrorsAndStrayBytes) {
  auto bad = Parse(R"({"a":)");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("parse error at line 1", 0), 0u) << bad.error();
  EXPECT_FALSE(Parse("").ok());
  EXPECT_FALSE(Parse(R"({} {})").ok());
  EXPECT_FALSE(Parse(R"({"ratio":1e400})").ok());

  // A byte that is not UTF-8 inside a string reads as U+FFFD.
  auto v = Parse("{\"a\":\"x\xFFy\"}");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["a"].get<std::string>(), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace common::json
