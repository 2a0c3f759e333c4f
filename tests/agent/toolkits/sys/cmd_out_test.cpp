/*
 * Runs real shell commands through getCmdOutBytes and checks that the caller gets either the whole
 * standard output or one of two fixed error texts. The table covers commands that end by
 * themselves. The two later tests cover output still open at the time limit, first with the
 * default limit and then with 300ms.
 */
#include "agent/toolkits/sys/cmd_out.h"

#include <gtest/gtest.h>

#include <chrono>

namespace agent::toolkits::sys {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFailed = "[sys][getCmdOutBytes] exec cmd failed, error.";
constexpr const char* kTimeout = "[sys][getCmdOutBytes] exec cmd timeout, killed.";

TEST(GetCmdOutBytesTest, OutputOrFixedErrorText) {
  struct Case {
    const char* cmd;
    bool ok;
    const char* want;  // output, or error text
  };
  const Case cases[] = {
      {"printf 'a b\\n'; echo c", true, "a b\nc\n"},
      {"true", true, ""},
      {"echo partial; exit 3", false, kFailed},           // output of a failed command is dropped
      {"no_such_command_for_this_test", false, kFailed},  // 127 from the shell: failure, not time-out
      {"echo to-stderr >&2; cat", true, ""},              // stderr and stdin are the null device
  };
  for (const Case& c : cases) {
    auto got = getCmdOutBytes(c.cmd);
    ASSERT_EQ(got.ok(), c.ok) << c.cmd << ": " << got.error();
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.cmd;
  }
}

TEST(GetCmdOutBytesTest, HangingCommandEndsAtTheDefaultTimeout) {
  const auto t0 = std::chrono::steady_clock::now();
  auto got = getCmdOutBytes("sleep 10");
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kTimeout);
  // The bounds fit a default limit of about 3s; the upper one lies well under the command's 10s,
  // so waiting for sleep to end would fail.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5s);
}

TEST(GetCmdOutBytesTest, BackgroundChildKeepsOutputOpenUntilTheTimeout) {
  // The shell ends right after echo, but sleep inherits its output. The word already printed is
  // dropped in favour of the error.
  auto got = getCmdOutBytes("sleep 10 & echo word", 300ms);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kTimeout);
}

}  // namespace
}  // namespace agent::toolkits::sys
