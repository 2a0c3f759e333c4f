/*
 * Checks the function that keeps a single integer in a small file. Its second argument picks the
 * direction: 0 reads and returns the number, 1 replaces the file's content, and 2 is refused with
 * an error.
 */
#include "agent/klog/klog_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace agent::klog {
namespace {

TEST(ReadOrWriteData, Read) {
  struct Case {
    const char* content;  // nullptr: no file
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"1797336982", 1797336982},
      {"1797336982 trailing words", 1797336982},
      {"-5", -5},
      {"+7", 7},
      {"1797336982\n", std::nullopt},  // a line end fails to parse
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"\x01\xff\xfe garbage", std::nullopt},
      {"99999999999999999999", std::nullopt},  // out of range
      {"+-1", std::nullopt},
      {nullptr, std::nullopt},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    const std::string path = dir / "kernel.record";
    // The cases share one path, so the previous file has to go, or the missing-file case would
    // read it.
    std::remove(path.c_str());
    if (c.content) testsupport::WriteFile(path, c.content);
    auto got = readOrWriteData(0, 0, path);
    ASSERT_EQ(got.ok(), c.want.has_value()) << got.error();
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(ReadOrWriteData, WriteTruncatesAndIsPrivate) {
  testsupport::TempDir dir;
  const std::string path = dir / "kernel.record";
  // Under 022 a file created with mode 0666 would end up as 0644, so the 0600 expected below has
  // to come from the function itself. The mask is process-wide and is therefore put back.
  const mode_t old = umask(022);
  ASSERT_TRUE(readOrWriteData(1797336982, 1, path).ok());
  // Shorter than the first value on purpose: without truncation the file would read 5797336982.
  ASSERT_TRUE(readOrWriteData(5, 1, path).ok());
  umask(old);
  EXPECT_EQ(testsupport::ReadFile(path), "5");
  auto back = readOrWriteData(0, 0, path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, 5);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReadOrWriteData, Failures) {
  testsupport::TempDir dir;
  auto bad = readOrWriteData(1, 2, dir / "kernel.record");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "bad option");
  EXPECT_FALSE(readOrWriteData(1, 1, dir / "no/such/dir/kernel.record").ok());
}

}  // namespace
}  // namespace agent::klog
