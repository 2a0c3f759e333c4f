// The single-pass reader of update bodies against the two-stage reader: where
// it takes a body it must fill exactly what the document would, and where it
// declines the two-stage answer stands.
#include "agent/http/push/push_decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/http/push/push_fast_decode.h"

namespace agent::http {
namespace {

// Compares field by field with EXPECT, so one run reports every field that differs and not just
// the first.
void ExpectSameValue(const model::MetricValue& a, const model::MetricValue& b) {
  EXPECT_EQ(a.Metric, b.Metric);
  EXPECT_EQ(a.Endpoint, b.Endpoint);
  EXPECT_EQ(a.Tags, b.Tags);
  // Bit for bit: 0 and -0 differ on the wire.
  EXPECT_EQ(std::bit_cast<uint64_t>(a.Value), std::bit_cast<uint64_t>(b.Value)) << a.Value << " vs " << b.Value;
  EXPECT_EQ(a.Timestamp, b.Timestamp);
  EXPECT_EQ(a.MetricType, b.MetricType);
  EXPECT_EQ(a.Frequency, b.Frequency);
}

// The sizes are asserted before the loops because both lists are read by the same index; a
// mismatch leaves this function, while the calling test goes on. Entries of the numeric lists are
// dereferenced, so neither list may hold a null one.
void ExpectSameBody(const PushBody& a, const PushBody& b) {
  EXPECT_EQ(a.outcome, b.outcome);
  ASSERT_EQ(a.numeric.size(), b.numeric.size());
  for (std::size_t i = 0; i < a.numeric.size(); ++i) ExpectSameValue(*a.numeric[i], *b.numeric[i]);
  ASSERT_EQ(a.text.size(), b.text.size());
  for (std::size_t i = 0; i < a.text.size(); ++i) {
    EXPECT_EQ(a.text[i].Metric, b.text[i].Metric);
    EXPECT_EQ(a.text[i].Endpoint, b.text[i].Endpoint);
    EXPECT_EQ(a.text[i].Tags, b.text[i].Tags);
    EXPECT_EQ(a.text[i].Value, b.text[i].Value);
    EXPECT_EQ(a.text[i].Timestamp, b.text[i].Timestamp);
  }
}

// Wraps members into a list of one object: "Value":0 becomes [{"Value":0}]. Cases about the list
// itself, or with several entries, write out their whole body instead.
std::string One(const std::string& members) { return "[{" + members + "}]"; }

// Each body goes through the two-stage reader, the single pass and the combined entry point. The
// two-stage result is the reference for the other two, so the table needs no expected values, just
// whether the single pass takes the body.
TEST(PushDecodeTest, SinglePassAgreesWithTwoStage) {
  struct Case {
    std::string name;
    std::string body;
    bool single_pass;  // the single pass takes the body
  };
  // The cases the single pass takes come first, then those it declines. A declined body need not
  // be invalid: a text list is well-formed JSON, for one. For numbers the readers must round
  // alike: 9007199254740993 is 2^53 + 1, which no double holds, so both have to land on the same
  // neighbour. Bodies with raw bytes use ordinary literals, since a raw literal would keep \xff as
  // four characters. Those with a NUL byte pass their length, 24 or 3, because construction from a
  // plain literal would stop at the NUL.
  const std::vector<Case> cases = {
      {"empty list", "[]", true},
      {"null list", "null", true},
      {"space everywhere", " \t\r\n[ \n{ \"Metric\" : \"m\" , \"Value\" : 1 } , null ]\n ", true},
      {"full value",
       One(R"("Metric":"cpu.idle","Endpoint":"h1","Tags":"a=b,c=d","Value":1.5,"Timestamp":1800000000,)"
           R"("MetricType":"GAUGE","Frequency":60)"),
       true},
      {"members in other case",
       One(R"("metric":"m","ENDPOINT":"h","tAgS":"t","vAlUe":2,"timestamp":5,"metrictype":"C","FREQUENCY":10)"), true},
      {"later duplicate wins", One(R"("Metric":"a","metric":"b","Value":1,"VALUE":2,"Frequency":3,"Frequency":4)"),
       true},
      {"null keeps the earlier member", One(R"("Metric":"a","Metric":null,"Value":7,"Value":null,"Tags":null)"), true},
      {"null entries", R"([null,{"Metric":"m"},null])", true},
      {"empty object", "[{}]", true},
      {"many values", R"([{"Metric":"a","Value":1},{"Metric":"b","Value":-2.5},{"Metric":"c","Value":3e2}])", true},
      {"zero", One(R"("Value":0)"), true},
      {"minus zero integer", One(R"("Value":-0)"), true},
      {"minus zero fraction", One(R"("Value":-0.0)"), true},
      {"exponents", R"([{"Value":1.5e3},{"Value":1E-2},{"Value":1e+2},{"Value":-2.5E-3}])", true},
      {"fractions that round", R"([{"Value":0.1},{"Value":0.30000000000000004},{"Value":2.2250738585072014e-308}])",
       true},
      {"largest double", One(R"("Value":1.7976931348623157e308)"), true},
      {"subnormal", One(R"("Value":4.9e-324)"), true},
      {"integer past 2^53", One(R"("Value":9007199254740993)"), true},
      {"int64 limits",
       R"([{"Value":-9223372036854775808,"Timestamp":-9223372036854775808},)"
       R"({"Value":9223372036854775807,"Timestamp":9223372036854775807,"Frequency":-0}])",
       true},
      {"unsigned 64-bit value", One(R"("Value":18446744073709551615)"), true},
      {"integer beyond 64 bits", One(R"("Value":123456789012345678901234567890)"), true},
      {"negative beyond 64 bits", One(R"("Value":-9223372036854775809)"), true},
      {"escapes", One(R"("Metric":"a\"b\\c\/d\b\f\n\r\t","Value":1)"), true},
      {"unicode escapes", One(R"("Metric":"\u00e9\u20AC\ud83d\ude00\u0000x","Tags":"\u0041","Value":1)"), true},
      {"raw UTF-8", One("\"Metric\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\",\"Value\":1"), true},
      {"unknown scalar members", One(R"("x":"y\u0041","n":-1.5e3,"t":true,"f":false,"z":null,"Metric":"m")"), true},

      {"text list", One(R"("Metric":"m","Endpoint":"h","Value":"1.5","Timestamp":1)"), false},
      {"mixed list", R"([{"Metric":"m","Value":1},{"Metric":"m","Value":"x"}])", false},
      {"text value then text timestamp", One(R"("Value":"x","Timestamp":"1")"), false},
      {"text timestamp", One(R"("Value":1,"Timestamp":"1")"), false},
      {"fractional timestamp", One(R"("Timestamp":1.5)"), false},
      {"whole timestamp with exponent", One(R"("Timestamp":1e3)"), false},
      {"timestamp beyond int64", One(R"("Timestamp":9223372036854775808)"), false},
      {"frequency beyond int64", One(R"("Frequency":-9223372036854775809)"), false},
      {"value too large", One(R"("Value":1e400)"), false},
      {"value too small", One(R"("Value":-1e400)"), false},
      {"unknown member past a double's range", One(R"("Metric":"m","Valuamp":1e799999999,"Value":1)"), false},
      {"bool value", One(R"("Value":true)"), false},
      {"number metric", One(R"("Metric":5)"), false},
      {"list metric", One(R"("Metric":[])"), false},
      {"object root", R"({"Metric":"m","Value":1})", false},
      {"number entry", "[1]", false},
      {"text entry", R"(["x"])", false},
      {"nested list", "[[{}]]", false},
      {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), false},
      {"nested unknown member", One(R"("x":{"a":[1,2]},"Metric":"m","Value":1)"), false},
      {"escaped member name", One(R"("\u004detric":"m","Value":1)"), false},
      {"member name folding beyond ASCII", One("\"Tag\xC5\xBF\":\"t\",\"Value\":1"), false},
      {"unknown member beyond ASCII", One("\"\xC3\xA9\":1,\"Value\":1"), false},
      {"invalid UTF-8 in a value", One("\"Metric\":\"\xff\xfe\",\"Value\":1"), false},
      {"truncated UTF-8", One("\"Metric\":\"m\xc3\",\"Value\":1"), false},
      {"lone high surrogate", One(R"("Metric":"\ud800","Value":1)"), false},
      {"lone low surrogate", One(R"("Metric":"\udc00","Value":1)"), false},
      {"unknown escape", One(R"("Metric":"\x41","Value":1)"), false},
      {"short unicode escape", One(R"("Metric":"\u41","Value":1)"), false},
      {"control byte in a string", One("\"Metric\":\"a\x01b\",\"Value\":1"), false},
      {"NUL byte in a string", One(std::string("\"Metric\":\"a\0b\",\"Value\":1", 24)), false},
      {"NUL byte after the list", std::string("[]\0", 3), false},
      {"byte order mark", "\xEF\xBB\xBF[]", false},
      {"empty body", "", false},
      {"only space", "  ", false},
      {"truncated", R"([{"Metric":)", false},
      {"unterminated list", "[", false},
      {"unterminated string", R"([{"Metric":"m)", false},
      {"trailing comma in list", "[{},]", false},
      {"trailing comma in object", One(R"("Metric":"m",)"), false},
      {"missing colon", One(R"("Metric" "m")"), false},
      {"text after the list", "[] x", false},
      {"two lists", "[][]", false},
      {"misspelt null", "[nul]", false},
      {"null with letters", "[nullx]", false},
      {"leading zero", One(R"("Value":01)"), false},
      {"bare fraction", One(R"("Value":.5)"), false},
      {"plus sign", One(R"("Value":+1)"), false},
      {"point without digits", One(R"("Value":1.)"), false},
      {"exponent without digits", One(R"("Value":1e)"), false},
      {"lone minus", One(R"("Value":-)"), false},
      {"NaN", One(R"("Value":NaN)"), false},
      {"single quotes", "[{'Metric':'m'}]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded for declined bodies as well, because the last check of the loop compares against it
    // in every case.
    const PushBody two_stage = DecodePushBodyTwoStage(c.body);
    const auto single = DecodeNumericPushFast(c.body);
    // Checked in both directions: taking a body marked false fails just as declining one marked
    // true does. The ASSERT also ends the whole test, so cases after a mismatch are not run.
    ASSERT_EQ(single.has_value(), c.single_pass);
    if (single) {
      // The single pass returns bare values without an outcome, so they are put into a body marked
      // numeric with an empty text list. The two-stage reader must therefore also call "[]" and
      // "null" numeric, with no entries of either kind.
      PushBody as_body;
      as_body.outcome = PushBody::Outcome::kNumeric;
      as_body.numeric = *single;
      ExpectSameBody(as_body, two_stage);
    }
    // Runs for taken and declined bodies alike: callers of DecodePushBody must get the two-stage
    // answer whichever reader produced it.
    ExpectSameBody(DecodePushBody(c.body), two_stage);
  }
}

// Strings are scanned a word at a time: a byte that ends or breaks the plain
// run must be found at every offset within a word and at a word's edge.
TEST(PushDecodeTest, SpecialBytesFoundAtEveryOffset) {
  // The flag tells whether the single pass takes the string. Escapes and a complete two-byte
  // character are taken. A control byte, a lead byte followed by a plain letter or the closing
  // quote, and a quote that ends the string early with a stray x behind it are declined.
  const std::vector<std::pair<std::string, bool>> specials = {
      {"\\\"", true},  {"\\\\", true},  {"\\u00e9", true}, {"\xC3\xA9", true},
      {"\x01", false}, {"\xC3", false}, {"\"x", false},
  };
  for (const auto& [special, taken] : specials) {
    // The text before the tags has a fixed length, so each step moves the special bytes by exactly
    // one. With words of eight bytes, 20 steps pass every offset within a word at least twice and
    // cross its edge.
    for (std::size_t at = 0; at < 20; ++at) {
      // The filler is 19 letters in total wherever the special part sits. At 0 it opens the string
      // and 19 letters follow; at 19 it stands directly before the closing quote, with no plain
      // byte after it.
      const std::string tags = std::string(at, 'a') + special + std::string(19 - at, 'b');
      const std::string body = R"([{"Metric":"m","Endpoint":"e","Tags":")" + tags + R"(","Value":1}])";
      SCOPED_TRACE(body);
      const auto single = DecodeNumericPushFast(body);
      ASSERT_EQ(single.has_value(), taken);
      const PushBody two_stage = DecodePushBodyTwoStage(body);
      if (single) {
        PushBody as_body;
        as_body.outcome = PushBody::Outcome::kNumeric;
        as_body.numeric = *single;
        ExpectSameBody(as_body, two_stage);
      }
      // Declined bodies are compared too, so a special byte that stops the single pass must not
      // change what the caller gets.
      ExpectSameBody(DecodePushBody(body), two_stage);
    }
  }
}

TEST(PushDecodeTest, Utf8CheckFindsABadByteAtEveryOffset) {
  for (std::size_t at = 0; at < 24; ++at) {
    // A new string for each offset, since the steps below overwrite it; the check on plain letters
    // shows that later failures come from the inserted bytes alone.
    std::string s(24, 'x');
    EXPECT_TRUE(IsValidUtf8(s));
    // At offsets up to 22 this swaps two letters for two bytes and the length stays 24. At 23 just
    // one letter is left to replace, so the string grows to 25 bytes and the index at + 1 used
    // below still exists.
    s.replace(at, 2, "\xC3\xA9");  // a good two-byte sequence
    // The prefix is cut directly after the sequence, so the character is also the end of the
    // input: at offset 5 the check sees five letters and the two bytes, 7 in all.
    EXPECT_TRUE(IsValidUtf8(s.substr(0, std::min<std::size_t>(s.size(), at + 2)))) << at;
    // The byte 0xFF occurs nowhere in valid UTF-8, so this must fail whatever stands around it.
    s[at] = '\xFF';
    EXPECT_FALSE(IsValidUtf8(s)) << at;
    // The lead byte is put back and its second byte becomes a letter, so the fault now lies in the
    // pair and not in a single byte. At offset 7 the pair spans the edge between two eight-byte
    // words.
    s[at] = '\xC3';
    s[at + 1] = 'x';  // a lead byte without its continuation
    EXPECT_FALSE(IsValidUtf8(s)) << at;
  }
}

}  // namespace
}  // namespace agent::http
