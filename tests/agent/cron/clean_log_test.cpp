/*
 * Checks which files a log cleaning pass deletes and when the background task runs one. Each test
 * fills a temporary directory with files whose write times are set back, puts the limits into the
 * global configuration, runs the pass and compares the directory listing. The pass takes its
 * settings from that configuration and the time from the process-wide clock, so both must be in
 * place before it is called. In the task test the same manual clock also controls the sleep
 * between passes.
 */
#include "agent/cron/clean_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "tests/support/temp_dir.h"

namespace agent::cron {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int64_t kHour = 3600;

// The two members feed two separate rules: the age decides on retention, while the date and index
// in the name decide how new a file ranks for the budget.
struct LogFile {
  std::string name;
  int64_t age_seconds = 0;  // last written this long before the clock's now
};

// The budget is logtotalsize / logsize, and one file more than that survives. With 200 / 50 = 4
// and indexes 0 to 9, files 5 to 9 stay and 0 to 4 go. With logsize 0 taken as 50, 100 / 50 = 2,
// so of indexes 0 to 4 the last three stay.
struct Case {
  const char* title;
  const char* prefix;
  int64_t logsize;
  int64_t logtotalsize;
  int64_t retention;
  std::vector<LogFile> files;
  std::set<std::string> deleted;
};

// prefix + date + index + ".log" for each index in [from, to].
std::vector<LogFile> Rotated(const std::string& prefix, const std::string& date, int from, int to) {
  std::vector<LogFile> out;
  // Age 0 keeps these files clear of the retention rule, so if one is deleted, the budget was the
  // reason.
  for (int i = from; i <= to; ++i) out.push_back({prefix + date + std::to_string(i) + ".log", 0});
  return out;
}

std::vector<LogFile> Join(std::vector<std::vector<LogFile>> parts) {
  std::vector<LogFile> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lets a case state its deleted files with the same Rotated call that created them.
std::set<std::string> Names(const std::vector<LogFile>& files) {
  std::set<std::string> out;
  for (const auto& f : files) out.insert(f.name);
  return out;
}

class CleanLogTest : public ::testing::Test {
 protected:
  void SetUp() override { common::SetClock(&clock_); }
  void TearDown() override {
    // The clock is a member of the fixture, so the global pointer to it must be cleared before the
    // fixture is destroyed.
    common::SetClock(nullptr);
    config::SetConfig(config::GlobalConfig{});
  }

  // Starts from a default configuration, so nothing carries over from an earlier case. The limits
  // are passed on as given, even those out of range, because correcting them is what some cases
  // test.
  void SetLog(const std::string& dir, const std::string& prefix, int64_t logsize, int64_t total, int64_t retention) {
    config::GlobalConfig cfg;
    cfg.log.logdir = dir;
    cfg.log.logprefix = prefix;
    cfg.log.logsuffix = ".log";
    cfg.log.logsize = logsize;
    cfg.log.logtotalsize = total;
    cfg.log.logretention = retention;
    config::SetConfig(cfg);
  }

  void Make(const TempDir& dir, const LogFile& f, bool as_dir = false) {
    if (as_dir) {
      std::filesystem::create_directory(dir / f.name);
    } else {
      WriteFile(dir / f.name, "line\n");
    }
    // Ages count from the manual clock, which is the one the pass reads. The write above stamped
    // the file with the system's time, so the times have to be set after it.
    const auto t = clock_.Now() - std::chrono::seconds(f.age_seconds);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts[2];
    // utimensat takes the access time first and the write time second; both get the same value,
    // split into whole seconds and nanoseconds.
    ts[0].tv_sec = ts[1].tv_sec = ns / 1'000'000'000;
    ts[0].tv_nsec = ts[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / f.name).c_str(), ts, 0), 0);
  }

  // Lists directories as well as files, so a directory removed by mistake shows up as a
  // difference.
  static std::set<std::string> Present(const TempDir& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
  }

  common::ManualClock clock_;
};

// In the two-day case 9 + 4 = 13 files compete: the four of 20261214 and index 8 of 20261213 stay,
// and indexes 0 to 7 go. In the five-character case agent1.log is neither deleted nor counted,
// although it has the prefix and the suffix.
TEST_F(CleanLogTest, PassDeletesByRetentionAndBudget) {
  const std::vector<Case> cases = {
      {"empty prefix deletes nothing",
       "",
       50,
       200,
       kHour,
       Join({{{"agent202612140.log", 10 * kHour}, {"fatal.log", 10 * kHour}}, Rotated("agent", "20261214", 1, 9)}),
       {}},
      {"retention below an hour counts as an hour",
       "agent",
       50,
       200,
       60,
       {{"agent202612140.log", 30 * 60}, {"agent202612141.log", 2 * kHour}},
       {"agent202612141.log"}},
      {"old file deleted, other names untouched",
       "corvane_",
       50,
       200,
       kHour,
       {{"corvane_202612140.log", 2 * kHour}, {"corvane_202612141.log", 0}, {"fatal.log", 10 * kHour}},
       {"corvane_202612140.log"}},
      // Budget 4: the newest five stay.
      {"budget with a five-character prefix", "agent", 50, 200, kHour,
       Join({Rotated("agent", "20261214", 0, 9), {{"agent1.log", 0}, {"fatal.log", 0}}}),
       Names(Rotated("agent", "20261214", 0, 4))},
      // A new day keeps the index, so both days hold index 8; the newest five
      // reach back across the day boundary.
      {"budget with the default prefix over two days", "corvane_", 50, 200, kHour,
       Join({Rotated("corvane_", "20261213", 0, 8), Rotated("corvane_", "20261214", 8, 11)}),
       Names(Rotated("corvane_", "20261213", 0, 7))},
      {"exactly the budget", "agent", 50, 200, kHour, Rotated("agent", "20261214", 3, 6), {}},
      {"logsize below one counts as 50", "agent", 0, 100, kHour, Rotated("agent", "20261214", 0, 4),
       Names(Rotated("agent", "20261214", 0, 1))},
      {"unreadable number ranks oldest",
       "agent",
       50,
       200,
       kHour,
       Join({Rotated("agent", "20261214", 0, 4), {{"agentcurrent-x.log", 0}}}),
       {"agentcurrent-x.log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    for (const auto& f : c.files) Make(dir, f);
    // Directories are never touched, even old ones named like a log file.
    Make(dir, {std::string(c.prefix) + "202612010.log", 10 * kHour}, /*as_dir=*/true);
    const auto before = Present(dir);
    SetLog(dir.path(), c.prefix, c.logsize, c.logtotalsize, c.retention);

    cleanLog();

    std::set<std::string> expected;
    // The expectation is built from what was on disk before the pass, so files that a case doesn't
    // list as deleted must all survive.
    for (const auto& n : before)
      if (!c.deleted.count(n)) expected.insert(n);
    EXPECT_EQ(Present(dir), expected);
  }
}

TEST_F(CleanLogTest, ShortRetentionIsStoredBack) {
  TempDir dir;
  SetLog(dir.path(), "agent", 50, 200, 60);
  cleanLog();
  // The pass changes the global configuration itself: a retention of 60 seconds reads as 3600
  // afterwards.
  EXPECT_EQ(config::Config()->log.logretention, kHour);

  SetLog(dir.path(), "", 50, 200, 60);  // no prefix: the pass ends before looking at retention
  cleanLog();
  EXPECT_EQ(config::Config()->log.logretention, 60);
}

TEST_F(CleanLogTest, RelativeDirIsTakenFromCurrentDir) {
  TempDir dir;
  Make(dir, {"agent202612140.log", 2 * kHour});
  const auto cwd = std::filesystem::current_path();
  // The current directory belongs to the whole process. It has to stay changed while the pass runs
  // and is restored right after, before the result is checked.
  std::filesystem::current_path(std::filesystem::path(dir.path()).parent_path());
  SetLog("./" + std::filesystem::path(dir.path()).filename().string() + "/", "agent", 50, 200, kHour);
  cleanLog();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(Present(dir).empty());
}

TEST_F(CleanLogTest, TaskRunsAtOnceThenEveryTenMinutes) {
  TempDir dir;
  Make(dir, {"agent202612140.log", 2 * kHour});
  SetLog(dir.path(), "agent", 50, 200, kHour);

  std::jthread task([](std::stop_token st) { CleanLog(st); });
  // The task sleeps after its pass, so a blocked sleeper means that the first pass is complete and
  // the directory can be checked.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_TRUE(Present(dir).empty());
  EXPECT_EQ(clock_.Slept(), std::chrono::minutes(10));

  Make(dir, {"agent202612141.log", 2 * kHour});
  clock_.Advance(std::chrono::minutes(9));
  EXPECT_EQ(Present(dir).size(), 1u);  // still asleep
  clock_.Advance(std::chrono::minutes(1));
  // Advance wakes the task, but the pass runs on the task's own thread. The second sleep starts
  // after that pass, so the test polls for it in real time, up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && clock_.Sleeps() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(clock_.Sleeps(), 2);
  EXPECT_TRUE(Present(dir).empty());

  // The clock isn't advanced again, so the task must leave its sleep on the stop request alone, or
  // the join would hang.
  task.request_stop();
  task.join();
}

}  // namespace
}  // namespace agent::cron
