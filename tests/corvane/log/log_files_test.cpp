/*
 * Checks the naming of log files and the two decisions taken from those names: which index to
 * start with, and which old files to delete. A name is prefix, eight-digit date, index and suffix,
 * with nothing between date and index, so readers must split the digits by position. The tests on
 * directories create real files of chosen sizes in a fresh temporary directory per case.
 */
#include "corvane/log/log_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace corvane::log {
namespace {

TEST(LogFiles, NameLayout) {
  // The index is neither padded nor set apart: date 20261214 with index 0 ends in 202612140.
  EXPECT_EQ(LogFileName("log", "corvane_", 20261214, 0, ".log"), "log/corvane_202612140.log");
  EXPECT_EQ(LogFileName("log", "corvane_", 20260305, 12, ".log"), "log/corvane_2026030512.log");
}

TEST(LogFiles, ParseIndex) {
  // The digits after the eighth are the index, so 2026121412 gives 12, and a bare date is an error
  // because nothing is left over. The directory must match as well.
  struct Case {
    std::string dir, prefix, suffix, path;
    int64_t idx;  // -1: error
  } cases[] = {
      {"log", "corvane_", ".log", "log/corvane_2026121412.log", 12},
      {"/a/log", "corvane_", ".log", "/a/log/corvane_202612140.log", 0},
      {"log", "corvane.", ".log", "log/corvaneX202612147.log", 7},  // prefix is an expression
      {"mylogs", "corvane_", ".log", "other/corvane_202612143.log", -1},
      {"log", "corvane_", ".log", "log/corvane_20261214.log", -1},
      {"log", "corvane_", ".log", "log/corvane_20261214x.log", -1},
      {"log", "a(", ".log", "log/a(202612143.log", -1},  // invalid expression
  };
  for (const auto& c : cases) {
    auto idx = ParseLogIndex(c.dir, c.prefix, c.suffix, c.path);
    if (c.idx < 0) {
      EXPECT_FALSE(idx.ok()) << c.path;
    } else {
      // Stops the test here, since the next line dereferences the result.
      ASSERT_TRUE(idx.ok()) << c.path << ": " << idx.error();
      EXPECT_EQ(*idx, c.idx) << c.path;
    }
  }
}

TEST(LogFiles, StartIndexFromLatestFileOfToday) {
  struct File {
    std::string name;
    size_t size;
    int64_t mtime;
  };
  // With the limit of 50 passed below, a file of exactly 50 bytes is continued at index 3, and one
  // of 51 bytes moves on to 4. A file of another day, or one without a readable index, leaves the
  // start at 0.
  struct Case {
    const char* what;
    std::vector<File> files;
    int64_t want;
  } cases[] = {
      {"no file", {}, 0},
      {"under limit", {{"c_202612143.log", 10, 1000}}, 3},
      {"at limit", {{"c_202612143.log", 50, 1000}}, 3},
      {"over limit", {{"c_202612143.log", 51, 1000}}, 4},
      {"latest mtime wins", {{"c_202612143.log", 1, 2000}, {"c_202612145.log", 1, 1000}}, 3},
      {"tie: later name", {{"c_202612145.log", 1, 1000}, {"c_202612143.log", 1, 1000}}, 5},
      {"other day only", {{"c_202612139.log", 1, 1000}}, 0},
      {"unreadable name", {{"c_20261214x.log", 1, 1000}}, 0},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    for (const auto& f : c.files) {
      testsupport::WriteFile(dir / f.name, std::string(f.size, 'x'));
      // Access and modification time are set by hand, so that "latest" and the tie do not depend
      // on how fast the files were written.
      struct timeval tv[2] = {{f.mtime, 0}, {f.mtime, 0}};
      ASSERT_EQ(::utimes((dir / f.name).c_str(), tv), 0);
    }
    EXPECT_EQ(StartIndex(dir.path(), "c_", ".log", 20261214, 50), c.want) << c.what;
  }
}

// Unlike ParseLogIndex, which takes the prefix as an expression, this reading is literal and has
// to match the whole name, so "c_2026121412.log.gz" is refused. The longest name leaves twenty
// digits for the index, more than an int64_t holds, and gives no rank instead of a wrapped number.
TEST(LogFiles, RankReadsOnlyTheLoggersOwnLayout) {
  struct Case {
    const char* name;
    int date;  // 0: not one of the logger's files
    int64_t index;
  } cases[] = {
      {"c_2026121412.log", 20261214, 12},
      {"c_202612140.log", 20261214, 0},
      {"c_20261214.log", 0, 0},  // no index
      {"c_2026121412.log.gz", 0, 0},
      {"c_20261214x.log", 0, 0},
      {"d_2026121412.log", 0, 0},
      {"cX2026121412.log", 0, 0},  // the prefix is taken literally
      {"c_2026121412345678901234567890.log", 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = RankLogFile(c.name, "c_", ".log");
    if (c.date == 0) {
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->date, c.date) << c.name;
    EXPECT_EQ(r->index, c.index) << c.name;
  }
}

TEST(LogFiles, RemoveOldestBeyondTheTotalKeepsTheNewestAndTheCurrent) {
  struct File {
    std::string name;
    size_t size;
  };
  // The last entry of `files` is the current file, and its size does not count towards `total`: in
  // the first case 10 + 10 just fits 20 despite the 99 bytes beside them. In the second, the three
  // older files hold 30 against 15, so indexes 9 and 10 of the earlier day go and 11 stays with 10
  // bytes.
  struct Case {
    const char* what;
    std::vector<File> files;
    int64_t total;
    std::set<std::string> left;
  } cases[] = {
      {"within the total",
       {{"c_202612140.log", 10}, {"c_202612141.log", 10}, {"c_202612142.log", 99}},
       20,
       {"c_202612140.log", "c_202612141.log", "c_202612142.log"}},
      // By date, then index: a name order would take index 10 before 9.
      {"oldest first across a day",
       {{"c_202612139.log", 10}, {"c_2026121310.log", 10}, {"c_2026121411.log", 10}, {"c_2026121412.log", 10}},
       15,
       {"c_2026121411.log", "c_2026121412.log"}},
      {"the current file stays at a total of 0",
       {{"c_202612140.log", 10}, {"c_202612141.log", 10}, {"c_202612142.log", 50}},
       0,
       {"c_202612142.log"}},
      {"other names are left alone",
       {{"c_202612140.log", 10},
        {"fatal.log", 10},
        {"d_202612140.log", 10},
        {"c_20261214.log", 10},
        {"c_202612140.log.1", 10},
        {"c_202612142.log", 1}},
       0,
       {"fatal.log", "d_202612140.log", "c_20261214.log", "c_202612140.log.1", "c_202612142.log"}},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    for (const auto& f : c.files) testsupport::WriteFile(dir / f.name, std::string(f.size, 'x'));
    // Its name fits the layout with an early date, so going by names alone would make it one of
    // the first to be removed.
    std::filesystem::create_directory(dir / "c_202612131.log");  // not a file: never counted nor removed
    RemoveOldestBeyond(dir.path(), "c_", ".log", c.files.back().name, c.total);
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      // The directory is left out here and checked separately below, so `left` can be compared
      // with the expected file names directly.
      if (e.is_regular_file()) left.insert(e.path().filename().string());
    }
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "c_202612131.log")) << c.what;
  }
}

}  // namespace
}  // namespace corvane::log
