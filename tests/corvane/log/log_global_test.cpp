/*
 * Drives the process-wide logger through the logging macros and checks the files it leaves in a
 * temporary directory. A test installs a logger with InitDefaultLogger or InitLogger, writes
 * lines, and closes it through Glogger() before reading its files. The fixture's manual clock
 * stands at 2026-12-14 09:05:03, so file names and line headers can be compared exactly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "tests/corvane/log/log_test_util.h"
#include "tests/support/temp_dir.h"

namespace corvane::log {
namespace {

using logtest::Lines;
using testsupport::ReadFile;

class GlobalLogTest : public logtest::ClockTest {};

TEST_F(GlobalLogTest, DefaultLoggerCreatesLogDirAndFile) {
  auto cwd = std::filesystem::current_path();
  // The default logger writes below the working directory, so the test moves into its temporary
  // one and goes back before that is removed.
  std::filesystem::current_path(tmp_.path());
  InitDefaultLogger();
  INFOF("[main] ticker: %d\n", 5);
  INFO("a:", 3);
  DEBUG("x", 1.5, "y");
  ERRORF("[grpc][Update] sender to transfer: %s failed: %s", "1.2.3.4:8433", "timeout");
  Glogger()->Close();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadFile(tmp_ / "log/corvane_202612140.log"),
            "[2026-12-14 09:05:03.0] [INFO][main] ticker: 5\n"
            "[2026-12-14 09:05:03.0] [INFO]a: 3\n"
            "[2026-12-14 09:05:03.0] [DEBUG]x 1.5 y\n"
            "[2026-12-14 09:05:03.0] [ERROR][grpc][Update] sender to transfer: 1.2.3.4:8433 failed: timeout\n");
}

TEST_F(GlobalLogTest, RestartOverLimitContinuesWithNextIndex) {
  // A sparse file just over the 1 MiB limit makes the logger start index 4.
  std::filesystem::create_directories(tmp_ / "logs");
  int fd = ::open((tmp_ / "logs/p_202612143.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The size is 1048577 bytes, one past the limit, so index 3 counts as full although it holds no
  // log text.
  ASSERT_EQ(::ftruncate(fd, (1 << 20) + 1), 0);
  ::close(fd);
  InitLogger(tmp_ / "logs/", "p_", ".txt", 1, "info");
  EXPECT_FALSE(Enabled(kDebug));
  EXPECT_TRUE(Enabled(kInfo));
  DEBUGF("dropped");
  INFOF("kept %s", "line");
  SetLogLevel("error");
  EXPECT_FALSE(Enabled(kWarn));
  WARNF("dropped too");
  Glogger()->Close();
  EXPECT_EQ(ReadFile(tmp_ / "logs/p_202612144.txt"), "[2026-12-14 09:05:03.0] [INFO]kept line\n");
}

TEST_F(GlobalLogTest, ReinitWhileLoggingLosesNoLine) {
  InitLogger(tmp_ / "a", "", "", 0, "");
  constexpr int kThreads = 4, kLines = 3000;
  std::atomic<bool> go{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) INFOF("t%d line %d", t, i);
    });
  }
  go = true;
  // Even rounds install "b" and odd ones "a", so writers see their logger replaced six times. A
  // line may land in either directory, so only the sum, 4 * 3000 = 12000, is fixed.
  for (int r = 0; r < 6; ++r) InitLogger(tmp_ / (r % 2 ? "a" : "b"), "", "", 0, "");
  // Destroying the jthreads joins them, so no writer is still running when the logger is closed.
  threads.clear();
  Glogger()->Close();
  size_t total = 0;
  for (const char* d : {"a", "b"}) total += Lines(ReadFile(tmp_ / (std::string(d) + "/corvane_202612140.log"))).size();
  EXPECT_EQ(total, static_cast<size_t>(kThreads * kLines));
}

TEST_F(GlobalLogTest, UnopenableDirEndsProcessWith255) {
  // This style runs the test binary afresh for the child process, which a plain fork cannot
  // replace once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testsupport::WriteFile(tmp_ / "plain", "not a directory");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // the message goes to standard output; death tests match standard error
        InitLogger(tmp_ / "plain/log", "", "", 0, "");
      },
      ::testing::ExitedWithCode(255), "Init Logger fail: mkdir .*plain/log: Not a directory");
}

}  // namespace
}  // namespace corvane::log
