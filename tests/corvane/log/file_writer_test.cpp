/*
 * Checks when appended text reaches the file and what is counted on the way. Short lines wait in a
 * queue until something such as Size(), WritePending(), Close() or destruction writes them, so the
 * tests read the file back before and after those calls.
 */
#include "corvane/log/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/file/unique_fd.h"
#include "corvane/log/log.h"
#include "tests/support/temp_dir.h"

namespace corvane::log {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

class FileWriterTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileWriter> Open() {
    auto w = FileWriter::Open(path_);
    EXPECT_TRUE(w.ok()) << w.error();
    return w.ok() ? std::move(w).value() : nullptr;
  }

  testsupport::TempDir tmp_;
  // Built from `tmp_`, so it must be declared after it.
  const std::string path_ = tmp_ / "w.log";
};

TEST_F(FileWriterTest, AppendsAfterExistingTextOnlyWhenWrittenAndCountsPerLevel) {
  WriteFile(path_, "old\n");
  auto w = Open();
  ASSERT_TRUE(w);
  w->Append(kInfo, "one\n");
  w->Append(kWarn, "two ", "body\n");
  w->Append(kInfo, "three\n");
  w->Append(kPanic, "panic\n");
  w->Append(kFatal, "fatal\n");  // written, but outside the counted levels
  w->Append(-1, "odd\n");
  EXPECT_EQ(ReadFile(path_), "old\n");
  // Asking for the size writes the queue out first: 4 bytes of old text plus 4 + 9 + 6 + 6 + 6 + 4
  // appended make 39.
  EXPECT_EQ(w->Size(), 39);
  EXPECT_EQ(ReadFile(path_), "old\none\ntwo body\nthree\npanic\nfatal\nodd\n");
  const int64_t want[] = {0, 0, 2, 1, 0, 1};
  for (int l = 0; l < 6; ++l) EXPECT_EQ(w->LevelStat(l), want[l]) << l;
  EXPECT_EQ(w->LevelStat(kFatal), 0);
  EXPECT_EQ(w->LevelStat(-1), 0);
}

TEST_F(FileWriterTest, LongBodyGoesStraightToTheFileAfterWhatWasQueued) {
  auto w = Open();
  ASSERT_TRUE(w);
  const std::string body(64 * 1024, 'b');
  w->Append(kInfo, "first\n");
  w->Append(kInfo, "head ", body);
  // Read with no Size() or Close() before it: the 64 KiB body took the queued "first" line and its
  // own head along, in order.
  EXPECT_EQ(ReadFile(path_), "first\nhead " + body);
  w->Append(kInfo, "\nlast\n");
  w->Close();
  EXPECT_EQ(ReadFile(path_), "first\nhead " + body + "\nlast\n");
  // Counts Append calls, so a head and body passed together are one.
  EXPECT_EQ(w->LevelStat(kInfo), 3);
}

TEST_F(FileWriterTest, CloseAndDestructionWriteQueuedLines) {
  auto w = Open();
  ASSERT_TRUE(w);
  w->Append(kError, "queued\n");
  w->Close();
  EXPECT_EQ(ReadFile(path_), "queued\n");
  EXPECT_EQ(w->Size(), -1);
  w->Append(kError, "after close\n");
  w->Close();
  w.reset();
  EXPECT_EQ(ReadFile(path_), "queued\n");

  // The temporary writer is destroyed at the end of this statement, which writes the line.
  Open()->Append(kInfo, "kept\n");
  EXPECT_EQ(ReadFile(path_), "queued\nkept\n");
}

TEST_F(FileWriterTest, FailedWritesLoseLinesWithoutStopping) {
  WriteFile(path_, "ro\n");
  // Writing to a read-only descriptor fails even for root, which file permissions would not
  // ensure.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileWriter w{::common::file::UniqueFd(fd)};
  w.Append(kInfo, "lost\n");
  w.WritePending();
  w.Append(kInfo, "lost too\n");
  EXPECT_EQ(w.Size(), 3);
  // Lines are counted when appended, whether or not the write succeeds.
  EXPECT_EQ(w.LevelStat(kInfo), 2);
  w.Close();
  EXPECT_EQ(ReadFile(path_), "ro\n");
}

TEST_F(FileWriterTest, OpenErrorNamesThePath) {
  auto w = FileWriter::Open(tmp_ / "missing/w.log");
  ASSERT_FALSE(w.ok());
  // `/` binds tighter than `+`, so the path is joined before the message is put together.
  EXPECT_EQ(w.error(), "open " + tmp_ / "missing/w.log" + ": No such file or directory");
}

}  // namespace
}  // namespace corvane::log
