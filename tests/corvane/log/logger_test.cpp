/*
 * Tests a Logger made directly with NewLogger, without the process-wide one: line layout, level
 * filtering, rotation by size and date, cleanup by total size, and file modes. Lines go in through
 * Output or OutputOwned, and a test calls Flush or Close before it looks at counters or file
 * contents. The manual clock decides both the line headers and the date in the file name. Rotation
 * is looked at on each hundredth line, which is why many line counts here are built around 100.
 */
#include "corvane/log/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "corvane/log/log_files.h"
#include "tests/corvane/log/log_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zero_umask.h"

namespace corvane::log {
namespace {

using logtest::Lines;
using logtest::LocalTime;
using testsupport::ReadFile;
using testsupport::WriteFile;

class LoggerTest : public logtest::ClockTest {
 protected:
  // `size` is in bytes, whereas the limit given to InitLogger counts MiB. When the logger cannot
  // be made, the failure is recorded and null is returned.
  std::shared_ptr<Logger> Make(int64_t size = 1 << 20, const std::string& level = "DEBUG") {
    auto lg = NewLogger(tmp_.path(), "corvane_", ".log", size, level);
    EXPECT_TRUE(lg.ok()) << lg.error();
    return lg.ok() ? lg.value() : nullptr;
  }
  std::string File(const std::string& name) { return ReadFile(tmp_ / name); }
};

TEST_F(LoggerTest, HeaderLevelNameAndSingleLineFeed) {
  auto lg = Make();
  // The fraction is the plain number of microseconds without leading zeros: 42 us prints as ".42",
  // 7201 us as ".7201" and a full second as ".0".
  SetTime(LocalTime(2026, 12, 14, 9, 5, 3, 42));
  lg->Output(kInfo, "[main] ticker: 7\n");
  SetTime(LocalTime(2026, 12, 14, 9, 5, 3, 7201));
  lg->Output(kWarn, "no line feed");
  SetTime(LocalTime(2026, 12, 14, 9, 5, 4, 0));
  lg->Output(kDebug, "");
  SetTime(LocalTime(2026, 12, 14, 9, 5, 4, 999999));
  // A line feed inside a message is kept as it is; only one at the end is merged with the logger's
  // own.
  lg->Output(kError, "two\nlines");
  lg->Close();
  EXPECT_EQ(File("corvane_202612140.log"),
            "[2026-12-14 09:05:03.42] [INFO][main] ticker: 7\n"
            "[2026-12-14 09:05:03.7201] [WARN]no line feed\n"
            "[2026-12-14 09:05:04.0] [DEBUG]\n"
            "[2026-12-14 09:05:04.999999] [ERROR]two\nlines\n");
  EXPECT_FALSE(lg->Output(kError, "after close"));
}

TEST_F(LoggerTest, LongMessagesTakenOverWholeKeepTheLineLayout) {
  auto lg = Make(1 << 20, "INFO");
  SetTime(LocalTime(2026, 12, 14, 9, 5, 3, 42));
  const std::string long_body(10000, 'x');
  // OutputOwned takes the string over, so it gets a copy and `long_body` stays intact for the
  // comparison below.
  lg->OutputOwned(kInfo, std::string(long_body));
  lg->OutputOwned(kDebug, std::string(long_body));  // below the level
  lg->OutputOwned(kWarn, long_body + "\n");
  const std::string huge_body(100000, 'y');  // written straight from the message, between buffered lines
  lg->OutputOwned(kInfo, std::string(huge_body));
  lg->OutputOwned(kError, "short");
  lg->Flush();
  // The two INFO lines are the long and the huge one; the DEBUG line is dropped and leaves no
  // trace in the counts or the file.
  EXPECT_EQ(lg->LevelStat(kInfo), 2);
  EXPECT_EQ(lg->LevelStat(kWarn), 1);
  lg->Close();
  EXPECT_EQ(File("corvane_202612140.log"), "[2026-12-14 09:05:03.42] [INFO]" + long_body + "\n" +
                                               "[2026-12-14 09:05:03.42] [WARN]" + long_body + "\n" +
                                               "[2026-12-14 09:05:03.42] [INFO]" + huge_body + "\n" +
                                               "[2026-12-14 09:05:03.42] [ERROR]short\n");
}

TEST_F(LoggerTest, LevelNamesAndFiltering) {
  struct Case {
    const char* name;
    // Only all-lower and all-upper spellings are known. Anything else, such as "Debug" or the
    // empty string, falls back to 2, the value of INFO.
    int level;
  } cases[] = {{"DEBUG", 1}, {"debug", 1}, {"INFO", 2},    {"info", 2},  {"WARN", 3},  {"warn", 3},
               {"ERROR", 4}, {"error", 4}, {"Warning", 2}, {"FATAL", 2}, {"Debug", 2}, {"", 2}};
  for (const auto& c : cases) EXPECT_EQ(LevelFromString(c.name), c.level) << c.name;

  auto lg = Make(1 << 20, "warn");
  EXPECT_FALSE(lg->Enabled(kInfo));
  EXPECT_TRUE(lg->Enabled(kWarn));
  for (Level l : {kDebug, kInfo, kWarn, kError}) lg->Output(l, "first");
  lg->SetOutputLevelString("Warning");  // unknown names mean INFO
  for (Level l : {kDebug, kInfo, kWarn}) lg->Output(l, "second");
  lg->SetOutputLevel(kError);
  lg->Output(kWarn, "third");  // not filtered up front, but by the file writer
  lg->Flush();
  // At "warn" the first round leaves WARN and ERROR, at INFO the second leaves INFO and WARN, and
  // "third" is dropped: 0, 1, 2 and 1 lines, four in all.
  EXPECT_EQ(lg->LevelStat(kDebug), 0);
  EXPECT_EQ(lg->LevelStat(kInfo), 1);
  EXPECT_EQ(lg->LevelStat(kWarn), 2);
  EXPECT_EQ(lg->LevelStat(kError), 1);
  lg->Close();
  auto lines = Lines(File("corvane_202612140.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("[WARN]first"), std::string::npos);
  EXPECT_NE(lines[1].find("[ERROR]first"), std::string::npos);
  EXPECT_NE(lines[2].find("[INFO]second"), std::string::npos);
  EXPECT_NE(lines[3].find("[WARN]second"), std::string::npos);
}

TEST_F(LoggerTest, SizeRotatesAtFirstHundredthLineAfterLimit) {
  // The number has three digits in each of the 450 lines, so they are all as long as this sample,
  // 39 bytes. The limit becomes 39 * 150 = 5850 bytes.
  const std::string sample = "[2026-12-14 09:05:03.0] [INFO]line 000\n";
  // The limit is reached after 150 lines: not at line 100 (99 lines on disk)
  // but at line 200, which is the first line of the next file.
  auto lg = Make(static_cast<int64_t>(sample.size()) * 150);
  for (int i = 1; i <= 450; ++i) lg->Output(kInfo, fmt::format("line {:03}", i));
  lg->Close();
  struct Want {
    const char* name;
    int first, last;
  } want[] = {
      {"corvane_202612140.log", 1, 199}, {"corvane_202612141.log", 200, 399}, {"corvane_202612142.log", 400, 450}};
  for (const auto& w : want) {
    auto lines = Lines(File(w.name));
    ASSERT_EQ(lines.size(), static_cast<size_t>(w.last - w.first + 1)) << w.name;
    EXPECT_EQ(lines.front() + "\n", fmt::format("[2026-12-14 09:05:03.0] [INFO]line {:03}\n", w.first));
    EXPECT_EQ(lines.back().substr(lines.back().size() - 3), fmt::format("{:03}", w.last));
  }
  EXPECT_EQ(lg->rotate_logger()->Index(), 2);
}

TEST_F(LoggerTest, LinesBelowTheLevelStillCountTowardsTheSizeCheck) {
  // WARN below the level is neither written nor counted per level, but it is
  // a line for the rotation: the 100th line here is a dropped one.
  auto lg = Make(1, "ERROR");
  lg->Output(kError, "a");
  for (int i = 0; i < 99; ++i) lg->Output(kWarn, "dropped");
  lg->Output(kError, "b");
  lg->Close();
  EXPECT_EQ(File("corvane_202612140.log"), "[2026-12-14 09:05:03.0] [ERROR]a\n");
  EXPECT_EQ(File("corvane_202612141.log"), "[2026-12-14 09:05:03.0] [ERROR]b\n");
  EXPECT_EQ(lg->LevelStat(kWarn), 0);
}

TEST_F(LoggerTest, ABurstKeepsTheDirectoryWithinTheTotalAndOneFile) {
  constexpr int64_t kFile = 1 << 20;
  constexpr int64_t kTotal = 3 << 20;
  const std::string line(1000, 'x');
  testsupport::WriteFile(tmp_ / "fatal.log", "agent start time: 1\n");
  // The name has the same date and index form but another prefix, so cleanup must not take it for
  // one of the logger's files.
  testsupport::WriteFile(tmp_ / "other_202612140.log", "kept\n");
  auto lg = Make(kFile);
  lg->rotate_logger()->SetTotalSize(kTotal);

  auto dir_bytes = [&] {
    int64_t sum = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path(), ec)) {
      const auto size = e.file_size(ec);  // a file may go between listing and reading
      if (!ec) sum += static_cast<int64_t>(size);
    }
    return sum;
  };
  std::atomic<bool> done{false};
  int64_t largest = 0;
  int samples = 0;
  // The sampler measures the directory while lines are being written, to catch a total that is
  // exceeded only for a moment. `largest` and `samples` are plain variables, which is sound
  // because the main thread touches them only after join().
  std::thread sampler([&] {
    while (!done.load()) {
      largest = std::max(largest, dir_bytes());
      ++samples;
    }
  });
  // A line takes 1031 bytes on disk: 30 for the header, 1000 for the body and the line feed.
  for (int i = 0; i < 16 * 1024; ++i) lg->Output(kInfo, line);  // 16 MiB
  lg->Flush();
  done = true;
  sampler.join();
  largest = std::max(largest, dir_bytes());
  lg->Close();

  // A file is checked for size every 100 lines, so it may pass the limit by that much.
  const int64_t one_file = kFile + 100 * static_cast<int64_t>(line.size() + 40);
  // The 40 bytes added per line leave room for the 31 of header and line feed. The bound is
  // 3145728 + 1152576 = 4298304 bytes.
  EXPECT_LE(largest, kTotal + one_file) << samples << " samples";
  EXPECT_GT(samples, 1);
  // What is left is the newest files in a row, within the total besides the
  // current one, and the rest of the directory.
  const int64_t last = lg->rotate_logger()->Index();
  EXPECT_GE(last, 14);
  std::vector<int64_t> kept;
  int64_t rotated_bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    const std::string name = e.path().filename();
    if (name == "fatal.log" || name == "other_202612140.log") continue;
    const auto rank = RankLogFile(name, "corvane_", ".log");
    ASSERT_TRUE(rank.has_value()) << name;
    kept.push_back(rank->index);
    // The current file is left out, since the total is a bound on the files already rotated away.
    if (rank->index != last) rotated_bytes += static_cast<int64_t>(e.file_size());
  }
  std::sort(kept.begin(), kept.end());
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), last);
  // The span of the indices equals their number only when there is no gap: 12, 13 and 14 give 14 -
  // 12 + 1 = 3. Cleanup must thus remove the oldest files first.
  EXPECT_EQ(kept.back() - kept.front() + 1, static_cast<int64_t>(kept.size()));
  EXPECT_GE(kept.size(), 3u);
  EXPECT_LE(rotated_bytes, kTotal);
  EXPECT_EQ(ReadFile(tmp_ / "fatal.log"), "agent start time: 1\n");
  EXPECT_EQ(ReadFile(tmp_ / "other_202612140.log"), "kept\n");
}

TEST_F(LoggerTest, FilesAndDirectoriesItCreatesAreClosedToOthers) {
  // With no umask the modes on disk are exactly those the logger asked for; a usual umask of 022
  // would hide group or other write bits that it had requested.
  testsupport::ZeroUmask umask0;
  auto lg = NewLogger(tmp_ / "a/b", "corvane_", ".log", 1, "DEBUG");
  ASSERT_TRUE(lg.ok()) << lg.error();
  // The limit is one byte, so the first size check is enough to create a second file, whose mode
  // is checked as well.
  for (int i = 0; i < 100; ++i) (*lg)->Output(kInfo, "line");  // the 100th line starts index 1
  (*lg)->Close();
  EXPECT_EQ(testsupport::ModeOf((tmp_ / "a").c_str()), 0750);
  EXPECT_EQ(testsupport::ModeOf((tmp_ / "a/b").c_str()), 0750);
  EXPECT_EQ(testsupport::ModeOf((tmp_ / "a/b/corvane_202612140.log").c_str()), 0640);
  EXPECT_EQ(testsupport::ModeOf((tmp_ / "a/b/corvane_202612141.log").c_str()), 0640);
}

TEST_F(LoggerTest, DeletedFileIsRecreated) {
  auto lg = Make();
  lg->Output(kInfo, "one");
  // "one" has to reach the old file before the unlink, or it could turn up in the new one.
  lg->Flush();
  ASSERT_EQ(::unlink((tmp_ / "corvane_202612140.log").c_str()), 0);
  // An unlinked file that is still open keeps accepting writes, so "two" would vanish with it if
  // the logger did not notice that the name is gone.
  lg->Output(kInfo, "two");
  lg->Close();
  EXPECT_EQ(File("corvane_202612140.log"), "[2026-12-14 09:05:03.0] [INFO]two\n");
}

TEST_F(LoggerTest, NewDateStartsNewFile) {
  struct Case {
    // Without daily rotation the new date keeps the running index 2; with it the index starts
    // again at 0.
    bool daily;
    const char* new_file;
  } cases[] = {{false, "corvane_202612152.log"}, {true, "corvane_202612150.log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daily);
    testsupport::TempDir dir;
    // The logger picks up the index it finds and appends, as this file is far below the limit. The
    // "old" line must therefore survive in front of "before".
    WriteFile(dir / "corvane_202612142.log", "old\n");
    SetTime(LocalTime(2026, 12, 14, 23, 59, 59, 500000));
    auto made = NewLogger(dir.path() + "/", "corvane_", ".log", 1 << 20, "DEBUG");
    ASSERT_TRUE(made.ok()) << made.error();
    auto lg = made.value();
    lg->SetDailyRotate(c.daily);
    lg->Output(kInfo, "before");
    SetTime(LocalTime(2026, 12, 15, 0, 0, 0, 500000));
    lg->Output(kInfo, "after");
    lg->Output(kInfo, "later");
    lg->Close();
    EXPECT_EQ(ReadFile(dir / "corvane_202612142.log"), "old\n[2026-12-14 23:59:59.500000] [INFO]before\n");
    EXPECT_EQ(ReadFile(dir / c.new_file),
              "[2026-12-15 00:00:00.500000] [INFO]after\n[2026-12-15 00:00:00.500000] [INFO]later\n");
  }
}

}  // namespace
}  // namespace corvane::log
