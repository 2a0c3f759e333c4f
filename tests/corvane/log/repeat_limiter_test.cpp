/*
 * Tests the holding back of repeated log lines, first on RepeatLimiter alone and then through the
 * process-wide logger. Admit returns the text to write, or nothing while the same text is still
 * inside its window; the first repeat after the window carries the number held back. RepeatScope
 * and TaskRepeatLimit tie a limiter to the current thread, where the logging macros pick it up.
 * Time comes from the manual clock, so ten-minute windows pass at once.
 */
#include "corvane/log/repeat_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "tests/corvane/log/log_test_util.h"
#include "tests/support/count_of.h"
#include "tests/support/temp_dir.h"

namespace corvane::log {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::CountOf;

class RepeatLimiterTest : public logtest::ClockTest {
 protected:
  // What Admit gave for each text, "-" for a line held back.
  std::vector<std::string> Feed(RepeatLimiter& limiter, const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(limiter.Admit(text).value_or("-"));
    return out;
  }
};

TEST_F(RepeatLimiterTest, WritesTheFirstHoldsRepeatsAndSumsThemUpOncePerWindow) {
  RepeatLimiter limiter(kTaskRepeatWindow);
  const std::string bad = "[ERROR][funcs][OpenFileNum] read failed, err: bad mode\n";
  // The trailing line feed is cut off, which lets the repeat count be put at the end of the same
  // line.
  EXPECT_EQ(limiter.Admit(bad), "[ERROR][funcs][OpenFileNum] read failed, err: bad mode");
  // Sixty ticks of 10 s: the last one lands exactly on the window's end.
  std::vector<std::string> got;
  for (int tick = 1; tick <= 60; ++tick) {
    clock_.Advance(seconds(10));
    got.push_back(limiter.Admit(bad).value_or("-"));
  }
  // Ticks 1 to 59 are held. Tick 60 comes 600 s after the first line and is already written, so a
  // window ends at its exact length and not one step later.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end() - 1), std::vector<std::string>(59, "-"));
  // The count covers only the lines held back, so it is 59 and not 60: the line that carries it is
  // itself written.
  EXPECT_EQ(got.back(),
            "[ERROR][funcs][OpenFileNum] read failed, err: bad mode (repeated 59 times since last written)");
  // The count starts again after it was written.
  clock_.Advance(seconds(10));
  EXPECT_EQ(limiter.Admit(bad), std::nullopt);
  // The last written line is now 610 s old, and the one line held 10 s after it gives the count of
  // 1.
  clock_.Advance(minutes(10));
  EXPECT_EQ(limiter.Admit(bad),
            "[ERROR][funcs][OpenFileNum] read failed, err: bad mode (repeated 1 times since last written)");
  // A line that comes back after a quiet window carries nothing held.
  clock_.Advance(minutes(30));
  EXPECT_EQ(limiter.Admit(bad), "[ERROR][funcs][OpenFileNum] read failed, err: bad mode");
}

TEST_F(RepeatLimiterTest, AChangedTextIsWrittenAtOnceAndKeepsItsOwnCount) {
  RepeatLimiter limiter(kTaskRepeatWindow);
  // "read a: timeout" is held twice, since the version with a line feed counts as the same text,
  // and "read a: refused" once. "1 left" and "2 left" differ in a digit and so are separate texts.
  EXPECT_EQ(Feed(limiter, {"read a: timeout", "read a: timeout", "read a: refused", "read a: timeout\n",
                           "read a: refused", "read a: 1 left", "read a: 2 left"}),
            (std::vector<std::string>{"read a: timeout", "-", "read a: refused", "-", "-", "read a: 1 left",
                                      "read a: 2 left"}));
  clock_.Advance(kTaskRepeatWindow);
  EXPECT_EQ(Feed(limiter, {"read a: refused", "read a: timeout"}),
            (std::vector<std::string>{"read a: refused (repeated 1 times since last written)",
                                      "read a: timeout (repeated 2 times since last written)"}));
}

TEST_F(RepeatLimiterTest, TheTableIsBoundedAndForgetsTheTextSeenLongestAgo) {
  // The second argument caps the number of texts remembered at three.
  RepeatLimiter limiter(kTaskRepeatWindow, 3);
  EXPECT_EQ(Feed(limiter, {"a", "b", "c", "a"}), (std::vector<std::string>{"a", "b", "c", "-"}));
  // "a" was seen last, so "b" goes first, then "c".
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limiter.Admit("value " + std::to_string(i)), "value " + std::to_string(i));
  // Values 997, 998 and 999 remain, so "value 999" is still held back, while the forgotten "b" is
  // written as if new.
  EXPECT_EQ(limiter.Remembered(), 3u);
  EXPECT_EQ(Feed(limiter, {"value 999", "b"}), (std::vector<std::string>{"-", "b"}));
}

// The limiter seen through the logger, as a periodic task's thread uses it.
class TaskRepeatLimitTest : public logtest::ClockTest {
 protected:
  // The base class goes first so that the logger starts under the manual clock; otherwise its file
  // would not carry the date that Written() reads.
  void SetUp() override {
    ClockTest::SetUp();
    InitLogger(tmp_.path(), "rep_", ".log", 50, "DEBUG");
  }
  void TearDown() override {
    // The logger is closed while the manual clock and the temporary directory still exist.
    Glogger()->Close();
    ClockTest::TearDown();
  }
  std::string Written() {
    Glogger()->Flush();
    return testsupport::ReadFile(tmp_ / "rep_202612140.log");
  }
  // One tick's lines, at every level, as a collector that keeps failing writes them.
  static void Tick() {
    ERRORF("[funcs][AgentMetrics] get agent update pid failed: %s\n", "process not exist");
    WARNF("[funcs][X] slow read");
    INFOF("[cron][collect] items length is 0\n");
    DEBUGF("[funcs][X] raw line\n");
  }
};

TEST_F(TaskRepeatLimitTest, OnlyWarnAndErrorLinesOfTheTaskThreadAreHeldBack) {
  // The limit belongs to the thread that creates it and lasts as long as `quiet`, so the object
  // has to live on the task's own thread.
  std::thread task([this] {
    const TaskRepeatLimit quiet;
    for (int tick = 0; tick < 60; ++tick) {
      Tick();
      clock_.Advance(seconds(10));
    }
    Tick();  // ten minutes after the first
  });
  // The task is joined before the second thread starts, so its clock steps are over and the two
  // sets of lines do not mix.
  task.join();
  std::thread other([] {
    for (int tick = 0; tick < 3; ++tick) Tick();
  });
  other.join();
  const std::string text = Written();
  const std::string summary =
      "[ERROR][funcs][AgentMetrics] get agent update pid failed: process not exist (repeated 59 times since last "
      "written)\n";
  // One line is the task's first tick and three come from the thread without a limit. The "\n" in
  // the pattern keeps the summary line from being counted here.
  EXPECT_EQ(CountOf(text, "[ERROR][funcs][AgentMetrics] get agent update pid failed: process not exist\n"), 1u + 3u);
  EXPECT_EQ(CountOf(text, summary), 1u);
  EXPECT_EQ(CountOf(text, "[WARN][funcs][X] slow read\n"), 1u + 3u);
  EXPECT_EQ(CountOf(text, "[WARN][funcs][X] slow read (repeated 59 times since last written)\n"), 1u);
  // INFO is not held back, so all 60 ticks of the loop and the final one show up, plus three from
  // the other thread.
  EXPECT_EQ(CountOf(text, "[INFO][cron][collect] items length is 0\n"), 61u + 3u);
  EXPECT_EQ(CountOf(text, "[DEBUG][funcs][X] raw line\n"), 61u + 3u);
}

TEST_F(TaskRepeatLimitTest, ScopesNestAndEndWithTheirOwner) {
  RepeatLimiter outer(kTaskRepeatWindow);
  {
    RepeatScope outer_scope(outer);
    ERRORF("outer line");
    {
      // A limiter is declared before its scope, so the scope is destroyed first and the thread
      // never keeps a pointer to a dead limiter.
      RepeatLimiter inner(kTaskRepeatWindow);
      RepeatScope inner_scope(inner);
      EXPECT_EQ(ThreadRepeatLimiter(), &inner);
      ERRORF("outer line");  // a fresh limiter has not seen it
      ERRORF("outer line");
    }
    // Leaving the inner scope brings the outer limiter back with its memory, so the next "outer
    // line" is held as a repeat.
    EXPECT_EQ(ThreadRepeatLimiter(), &outer);
    ERRORF("outer line");
  }
  EXPECT_EQ(ThreadRepeatLimiter(), nullptr);
  ERRORF("outer line");
  // Of the five calls, the first under each limiter and the one after both scopes are written. The
  // other two are held, and no summary follows because no window passes.
  EXPECT_EQ(CountOf(Written(), "[ERROR]outer line\n"), 3u);
}

}  // namespace
}  // namespace corvane::log
