#include "agent/klog/file_follower.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace agent::klog {
namespace {

void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << text;
}

// Runs the follower on its own thread and collects what it delivers.
class Following {
 public:
  explicit Following(std::string path) : path_(std::move(path)) {
    thread_ = std::jthread([this](std::stop_token st) {
      status_ = FollowFile(path_, st, [this](std::string_view line) {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
        cv_.notify_all();
      });
    });
  }
  // The first `n` lines, once they have come (at most 5 s).
  std::vector<std::string> Await(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= n; });
    return lines_;
  }
  // Gives the follower time to see a change that must deliver nothing.
  std::vector<std::string> Settled() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mu_);
    return lines_;
  }
  common::Status Stop() {
    thread_.request_stop();
    thread_.join();
    return status_;
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  common::Status status_;
  std::jthread thread_;
};

using Lines = std::vector<std::string>;

TEST(FollowFile, AppendsAndPartialLines) {
  testsupport::TempDir dir;
  const std::string path = dir / "messages";
  testsupport::WriteFile(path, "a\nb\n");
  Following f(path);
  EXPECT_EQ(f.Await(2), (Lines{"a", "b"}));
  Append(path, "c\npart");
  EXPECT_EQ(f.Await(3), (Lines{"a", "b", "c"}));
  EXPECT_EQ(f.Settled().size(), 3u);  // no line end yet
  Append(path, "ial\n\n");
  EXPECT_EQ(f.Await(5), (Lines{"a", "b", "c", "partial", ""}));
  EXPECT_TRUE(f.Stop().ok());
}

TEST(FollowFile, RotationByRename) {
  testsupport::TempDir dir;
  const std::string path = dir / "messages";
  testsupport::WriteFile(path, "1\n");
  Following f(path);
  EXPECT_EQ(f.Await(1), (Lines{"1"}));
  ASSERT_EQ(std::rename(path.c_str(), (dir / "messages.1").c_str()), 0);
  Append(dir / "messages.1", "2 written before the writer reopened\n");
  EXPECT_EQ(f.Await(2), (Lines{"1", "2 written before the writer reopened"}));
  testsupport::WriteFile(path, "3\n");
  Append(path, "4\n");
  EXPECT_EQ(f.Await(4), (Lines{"1", "2 written before the writer reopened", "3", "4"}));
  Append(dir / "messages.1", "late write to the old file\n");
  Append(path, "5\n");
  const Lines got = f.Await(5);
  ASSERT_EQ(got.size(), 5u);  // before back(): a follower that failed to start gives none
  EXPECT_EQ(got.back(), "5");
  EXPECT_TRUE(f.Stop().ok());
}

TEST(FollowFile, ReCreationTruncationAndLateFile) {
  testsupport::TempDir dir;
  const std::string path = dir / "messages";
  Following f(path);  // no file yet
  EXPECT_TRUE(f.Settled().empty());
  testsupport::WriteFile(path, "appeared\nold tail without end");
  EXPECT_EQ(f.Await(1), (Lines{"appeared"}));
  // Deleted and created anew: the old file's last line counts as complete.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  testsupport::WriteFile(path, "new file\n");
  EXPECT_EQ(f.Await(3), (Lines{"appeared", "old tail without end", "new file"}));
  // Truncated in place (copy-and-truncate rotation): read again from the start.
  testsupport::WriteFile(path, "t\n");
  EXPECT_EQ(f.Await(4), (Lines{"appeared", "old tail without end", "new file", "t"}));
  EXPECT_TRUE(f.Stop().ok());
}

TEST(FollowFile, HugeAndBinaryLines) {
  testsupport::TempDir dir;
  const std::string path = dir / "messages";
  const std::string megabyte(1'000'000, 'x');
  const std::string binary("\x00\x01\xff\xfe\x7f", 5);
  testsupport::WriteFile(path, megabyte + "\n" + binary + "\n");
  Following f(path);
  Lines got = f.Await(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], megabyte);
  EXPECT_EQ(got[1], binary);
  // Longer than the cap: dropped up to its line end, the next line still comes.
  Append(path, std::string(kMaxFollowLine + 10, 'y'));
  Append(path, "\nafter\n");
  got = f.Await(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], "after");
  EXPECT_TRUE(f.Stop().ok());
}

TEST(FollowFile, MissingDirectoryFails) {
  testsupport::TempDir dir;
  EXPECT_FALSE(FollowFile(dir / "no/such/dir/messages", {}, [](std::string_view) {}).ok());
}

}  // namespace
}  // namespace agent::klog
