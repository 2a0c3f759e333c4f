#include <gtest/gtest.h>

#include "agent/toolkits/sys/black_white_list.h"

namespace agent::toolkits::sys {
namespace {

TEST(CheckRegexpList, WhiteAndBlackLists) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
    bool as_white;
    bool as_black;
  };
  const Case cases[] = {
      // An empty list admits nothing as a white list and blocks nothing as a black list.
      {"sda", {}, false, true},
      // Unanchored: a pattern matches anywhere in the text.
      {"nvme0n1", {"n1"}, true, false},
      {"/dev/sda1", {"sd[a-z]"}, true, false},
      // Anchors only where the pattern says so.
      {"/dev/sda1", {"^sd"}, false, true},
      {"/dev/sda1", {"^/dev/sd", "^nothing$"}, true, false},
      {"sda", {"^sda$"}, true, false},
      {"sda1", {"^sda$"}, false, true},
      // Any one pattern of the list suffices.
      {"dm-0", {"^sd", "^dm-"}, true, false},
      // A pattern that does not compile matches nothing and does not stop the others.
      {"sda", {"(unclosed"}, false, true},
      {"sda", {"(unclosed", "sd"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CheckRegexpList(c.text, c.patterns, true), c.as_white);
    EXPECT_EQ(CheckRegexpList(c.text, c.patterns, false), c.as_black);
    const RegexpList prepared(c.patterns);
    EXPECT_EQ(prepared.Check(c.text, true), c.as_white);
    EXPECT_EQ(prepared.Check(c.text, false), c.as_black);
  }
}

TEST(CheckRegexpList, RepeatedUseOfManyPatternsStaysCorrect) {
  // More distinct patterns than the compiled cache holds: results must not
  // depend on what was cached before.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string name = "dev" + std::to_string(i);
      ASSERT_TRUE(CheckRegexpList(name, {"^dev" + std::to_string(i) + "$"}, true)) << name;
      ASSERT_FALSE(CheckRegexpList(name, {"^dev" + std::to_string(i + 1) + "$"}, true)) << name;
    }
  }
}

}  // namespace
}  // namespace agent::toolkits::sys
