#include "common/base/log_excerpt.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

TEST(LogExcerpt, EscapesControlCharactersAndBoundsTheText) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const std::string e_acute = "\xc3\xa9";  // two bytes
  const Case cases[] = {
      {"plain [text] as it is", 100, "plain [text] as it is"},
      {"a\nb\r\nc\td", 100, R"(a\nb\r\nc\td)"},
      {"nul\0bell\a esc\x1b del\x7f"s, 100, R"(nul\x00bell\x07 esc\x1b del\x7f)"},
      {"x\n[ERROR][forged] owned", 100, R"(x\n[ERROR][forged] owned)"},
      // Bytes above 0x7f stand for themselves.
      {"caf" + e_acute, 100, "caf" + e_acute},
      // Exactly the limit: nothing cut, no note.
      {"abcd", 4, "abcd"},
      {"abcdef", 4, "abcd... (6 bytes, first 4 shown)"},
      // An escape that would pass the limit is left out whole.
      {"abc\n", 4, R"(abc... (4 bytes, first 3 shown))"},
      // So is a character whose bytes would be split.
      {"abc" + e_acute + "z", 4, "abc... (6 bytes, first 3 shown)"},
      {"ab" + e_acute + "z", 4, "ab" + e_acute + "... (5 bytes, first 4 shown)"},
      {"", 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(LogExcerpt(c.in, c.limit), c.out);
  }
}

TEST(LogExcerpt, LargeTextCutToTheLimit) {
  std::string big(2 << 20, 'a');
  for (std::size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  const LogCut cut = EscapeForLog(big, kLogExcerptBytes);
  EXPECT_LE(cut.text.size(), kLogExcerptBytes);
  EXPECT_GE(cut.text.size(), kLogExcerptBytes - 1);
  EXPECT_EQ(cut.text.find('\n'), std::string::npos);
  // Every shown newline took two bytes.
  EXPECT_EQ(cut.text.size(), cut.shown + (cut.shown + 99) / 100);
  EXPECT_EQ(LogExcerpt(big), cut.text + "... (2097152 bytes, first " + std::to_string(cut.shown) + " shown)");
}

}  // namespace
}  // namespace common
