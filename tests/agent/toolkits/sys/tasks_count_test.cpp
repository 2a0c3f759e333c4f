#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "agent/toolkits/sys/tasks.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

class HostRoot {
 public:
  explicit HostRoot(const std::string& root) { common::file::SetHostRoot(root); }
  ~HostRoot() { common::file::SetHostRoot(""); }
};

TEST(ProcessPercentThread, CountsTasksAndSkipsAnEndedProcess) {
  // Two processes with three tasks each; /proc/31 has no task directory.
  HostRoot root(std::string(SW_FIXTURES) + "/proc_tasks");
  auto p = ProcessPercentThread();
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->Count, 6);
  EXPECT_DOUBLE_EQ(p->UsedPercent, 100.0 * 6 / 32768);
}

TEST(ProcessPercentThread, Failures) {
  testsupport::TempDir dir;
  HostRoot root(dir.path());
  // No pid_max.
  EXPECT_FALSE(ProcessPercentThread().ok());

  testsupport::WriteFile(dir / "proc/sys/kernel/pid_max", "100\n");
  testsupport::WriteFile(dir / "proc/7/task/7", "");
  testsupport::WriteFile(dir / "proc/7/task/8", "");
  auto ok = ProcessPercentThread();
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->Count, 2);
  EXPECT_DOUBLE_EQ(ok->UsedPercent, 2);

  // A task "directory" that cannot be listed for another reason than being
  // gone fails the whole reading.
  testsupport::WriteFile(dir / "proc/9/task", "not a directory");
  auto bad = ProcessPercentThread();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("/proc/9/task"), std::string::npos) << bad.error();
}

TEST(ProcessPercentThread, RealHost) {
  auto p = ProcessPercentThread();
  ASSERT_TRUE(p.ok()) << p.error();
  // This process alone has at least one task (its main thread).
  EXPECT_GE(p->Count, 1);
  EXPECT_GT(p->UsedPercent, 0);
  EXPECT_LT(p->UsedPercent, 100);
}

// On the real /proc the count comes from the task directories' link counts;
// it must equal a listing of every task directory whenever the host holds
// still between two listings.
TEST(ProcessPercentThread, RealHostCountEqualsAListing) {
  namespace fs = std::filesystem;
  auto listing = [] {
    double n = 0;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      const std::string name = proc.path().filename();
      if (name.empty() || name[0] < '0' || name[0] > '9') continue;
      for (auto it = fs::directory_iterator(proc.path() / "task", ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        n += 1;
    }
    return n;
  };
  bool compared = false;
  for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
    const double before = listing();
    auto p = ProcessPercentThread();
    ASSERT_TRUE(p.ok()) << p.error();
    if (listing() != before) continue;  // a task came or went meanwhile
    EXPECT_EQ(p->Count, before);
    compared = true;
  }
  if (!compared) GTEST_SKIP() << "the host's tasks changed during every attempt";
}

}  // namespace
}  // namespace agent::toolkits::sys
