/*
 * Checks the helpers that derive the default config path from the program's path, clean and join
 * paths, and look for an IPv4 address in a string.
 */
#include "agent/boot/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace agent::boot {
namespace {

TEST(Paths, DefaultConfigPathDropsTwoElements) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here(cwd);
  const std::string up = DirName(here);
  EXPECT_EQ(DefaultConfigPath("/opt/x/bin/agent"), "/opt/x/etc/cfg.json");
  // Two elements come off the path as given, before the working directory joins in: run from /w,
  // ./agent gives /w/etc/cfg.json, not the /etc/cfg.json that /w/agent would give.
  EXPECT_EQ(DefaultConfigPath("./agent"), JoinPath(here, "etc/cfg.json"));
  EXPECT_EQ(DefaultConfigPath("agent"), JoinPath(here, "etc/cfg.json"));
  EXPECT_EQ(DefaultConfigPath("bin/agent"), JoinPath(here, "etc/cfg.json"));
  EXPECT_EQ(DefaultConfigPath("../bin/agent"), JoinPath(up, "etc/cfg.json"));
  // The root is its own parent, so the second step up stays there.
  EXPECT_EQ(DefaultConfigPath("/agent"), "/etc/cfg.json");
}

TEST(Paths, CleanAndJoin) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../../x", "../../x"}, {"/", "/"}, {"log/", "log"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(JoinPath("log/", "fatal.log"), "log/fatal.log");
  EXPECT_EQ(JoinPath("", "fatal.log"), "fatal.log");
}

TEST(Paths, IPv4PatternIsUnanchored) {
  EXPECT_TRUE(HasIPv4("10.1.2.3"));
  EXPECT_TRUE(HasIPv4("host-10.1.2.3"));
  EXPECT_TRUE(HasIPv4("999.1.2.3"));  // a pattern, not a validator
  EXPECT_FALSE(HasIPv4(""));
  EXPECT_FALSE(HasIPv4("localhost"));
  EXPECT_FALSE(HasIPv4("10.1.2"));
}

}  // namespace
}  // namespace agent::boot
