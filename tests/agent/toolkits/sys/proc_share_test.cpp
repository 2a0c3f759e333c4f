/*
 * Checks when RecentProcessList may hand out an earlier walk of the process table instead of
 * making a new one. Sharing is a process-wide switch, and with it on a caller gets the kept walk
 * if it is young enough and from the same host root. Comparing the returned pointers tells a
 * shared walk from a new one.
 */
#include "agent/toolkits/sys/proc_share.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::toolkits::sys {
namespace {

using std::chrono::milliseconds;

// Ties sharing to a scope, so it is switched off even when an ASSERT leaves the test early.
struct SharingOn {
  SharingOn() { ShareProcessLists(true); }
  ~SharingOn() { ShareProcessLists(false); }
};

// Returns null after recording a failure, so callers check the pointer before they dereference it.
ProcListPtr Take(milliseconds age) {
  auto l = RecentProcessList(age);
  EXPECT_TRUE(l) << l.error();
  return l ? *l : nullptr;
}

TEST(RecentProcessList, OffWalksEveryTime) {
  const ProcListPtr a = Take(milliseconds(60000));
  const ProcListPtr b = Take(milliseconds(60000));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_LT(a->TakenAt, b->TakenAt);
}

TEST(RecentProcessList, OnSharesAWalkWithinTheAgeOnly) {
  SharingOn on;
  const ProcListPtr a = Take(milliseconds(0));
  EXPECT_EQ(Take(milliseconds(60000)), a);
  // Makes the first walk at least 20 ms old, beyond the 10 ms accepted next.
  std::this_thread::sleep_for(milliseconds(20));
  const ProcListPtr b = Take(milliseconds(10));
  EXPECT_NE(b, a);
  EXPECT_EQ(Take(milliseconds(60000)), b);

  // Concurrent callers that find nothing share one new walk.
  ShareProcessLists(false);
  // Switching off and on drops the kept walk, so the callers below start with none.
  ShareProcessLists(true);
  std::vector<ProcListPtr> got(4);
  {
    // The jthreads join at the end of this block, so every slot is filled before it is read.
    std::vector<std::jthread> callers;
    for (auto& g : got) callers.emplace_back([&g] { g = Take(milliseconds(60000)); });
  }
  ASSERT_TRUE(got[0]);
  EXPECT_GT(got[0]->TakenAt, b->TakenAt);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(RecentProcessList, AnotherHostRootIsNotServedTheOldWalk) {
  SharingOn on;
  const ProcListPtr real = Take(milliseconds(0));
  ASSERT_TRUE(real);
  EXPECT_FALSE(real->procs.empty());
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "proc/meminfo", "MemTotal:        4000000 kB\n");
  testsupport::WriteFile(dir / "proc/stat", "cpu 1 2 3\nbtime 1799990000\n");
  common::file::SetHostRoot(dir.path());
  // The age limit alone would accept the earlier walk; the empty list shows that the new root was
  // read.
  const ProcListPtr fixture = Take(milliseconds(60000));
  common::file::SetHostRoot("");
  ASSERT_TRUE(fixture);
  EXPECT_TRUE(fixture->procs.empty());
}

}  // namespace
}  // namespace agent::toolkits::sys
