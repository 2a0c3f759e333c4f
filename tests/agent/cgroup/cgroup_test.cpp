/*
 * Checks how the agent finds its version-1 cpu cgroup directory, puts its own process there with a
 * cpu weight, and removes the directory again. Most tests point the host root at a temp dir or a
 * fixture, so the mounts file is read from there, and the directory derived from it decides where
 * StartCGroup writes and what DeleteCGroupsMountPoint removes. A manual clock takes the place of
 * real pauses. The last test uses the host's real cpu controller with a forked child, and skips
 * itself where the host does not allow that.
 */
#include "agent/cgroup/cgroup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/cgroup/release_version.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::cgroup {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class CGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { common::SetClock(&clock_); }
  void TearDown() override {
    // The clock and the host root are process-wide. clock_ dies with the fixture, so the pointer
    // must be cleared before the next test runs.
    common::SetClock(nullptr);
    common::file::SetHostRoot("");
  }

  // A host root whose mounts file places the first version-1 cgroup mount in
  // the temp dir, so the derived directory lies there too.
  std::string FakeHost(const TempDir& tmp) {
    // The tmpfs line comes first to show that other mounts are passed over. The mount point ends
    // in "cpu,cpuacct", yet the derived directory lies under "cpu" beside it.
    WriteFile(tmp / "proc/self/mounts", "tmpfs " + tmp.path() + "/cg tmpfs rw 0 0\ncgroup " + tmp.path() +
                                            "/cg/cpu,cpuacct cgroup rw,cpu,cpuacct 0 0\n");
    common::file::SetHostRoot(tmp.path());
    return tmp.path() + "/cg/cpu/skywatch3_agent";
  }

  // With auto_advance the clock moves on by itself when code sleeps, so StartCGroup's pauses cost
  // no real time but still add up in Slept().
  common::ManualClock clock_{common::SysTime(std::chrono::seconds(1'800'000'000)), /*auto_advance=*/true};
};

TEST_F(CGroupTest, MountPointDerivedFromFirstVersionOneMount) {
  struct Case {
    const char* fixture;
    const char* dir;  // nullptr: no version-1 mount
  };
  const Case cases[] = {
      {"cgroup_hybrid", "/sys/fs/cgroup/cpu/skywatch3_agent"},
      {"cgroup_root", "/cpu/skywatch3_agent"},
      {"cgroup_unified", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    common::file::SetHostRoot(std::string(SW_FIXTURES) + "/" + c.fixture);
    auto st = findCGroupsMountPoint();
    if (c.dir == nullptr) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), "cgroup arm is not mount");
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(CGroupDirArmCpu(), c.dir);
    EXPECT_EQ(CGroupDirArmCpuShare(), std::string(c.dir) + "/cpu.shares");
  }
}

TEST_F(CGroupTest, MissingMountsFileIsAnError) {
  TempDir tmp;
  common::file::SetHostRoot(tmp.path());
  // The temp dir is empty, so there is no mounts file; the error must name the path that could not
  // be read.
  auto st = findCGroupsMountPoint();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("/proc/self/mounts"), std::string::npos) << st.error();
}

TEST_F(CGroupTest, StartWritesWeightAndOwnPid) {
  TempDir tmp;
  const std::string dir = FakeHost(tmp);
  WriteFile(dir + "/cpu.shares", "1024\n");
  WriteFile(dir + "/tasks", "");

  testing::internal::CaptureStdout();
  auto st = StartCGroup();
  // Fetched before the first ASSERT, which could return early and leave stdout captured.
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(st.ok()) << st.error();
  const std::string pid = std::to_string(::getpid());
  // The old content must be truncated: writing "110" over "1024\n" in place would leave "1104\n".
  EXPECT_EQ(ReadFile(dir + "/cpu.shares"), "110");
  EXPECT_EQ(ReadFile(dir + "/tasks"), pid);
  EXPECT_EQ(out, dir + "/cpu.shares\nadd " + pid + "\n");
  EXPECT_EQ(clock_.Slept(), std::chrono::seconds(2));
}

TEST_F(CGroupTest, StartWithoutDirectoryMovesNothing) {
  TempDir tmp;
  const std::string dir = FakeHost(tmp);  // directory never created

  testing::internal::CaptureStdout();
  auto st = StartCGroup();
  const std::string out = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(st.ok());
  // The weight is written before the pid, so a failed open of cpu.shares ends the start before
  // tasks is touched. The path is printed ahead of that open and so still appears.
  EXPECT_EQ(st.error(), "open " + dir + "/cpu.shares: No such file or directory");
  EXPECT_EQ(out, dir + "/cpu.shares\n");  // no "add" line
  EXPECT_FALSE(std::filesystem::exists(dir + "/tasks"));
}

TEST_F(CGroupTest, StartWithoutVersionOneMountWritesNothing) {
  common::file::SetHostRoot(std::string(SW_FIXTURES) + "/cgroup_unified");
  testing::internal::CaptureStdout();
  auto st = StartCGroup();
  // The mount lookup fails before there is a path to print, hence no output at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "cgroup arm is not mount");
}

TEST_F(CGroupTest, DeleteRemovesDirectoryAndReportsOnStderr) {
  TempDir tmp;
  const std::string dir = FakeHost(tmp);
  std::filesystem::create_directories(dir);

  testing::internal::CaptureStderr();
  auto st = DeleteCGroupsMountPoint();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_NE(err.find("[cgroup][removeFile] remove file: " + dir + "\n"), std::string::npos) << err;
  // An absent directory is not an error.
  EXPECT_TRUE(DeleteCGroupsMountPoint().ok());
}

TEST_F(CGroupTest, DeleteRefusesNonEmptyDirectory) {
  TempDir tmp;
  const std::string dir = FakeHost(tmp);
  // An ordinary file makes the directory non-empty, so this fails if the removal ever becomes
  // recursive.
  WriteFile(dir + "/tasks", "1");
  auto st = DeleteCGroupsMountPoint();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(std::filesystem::exists(dir + "/tasks"));
}

TEST_F(CGroupTest, ReleaseVersionIsKernelRelease) {
  SetCGroupSwitch();
  // The expected value is read from the running kernel, so the test is not tied to one release.
  auto release = common::file::ToTrimString("/proc/sys/kernel/osrelease");
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(ReleaseVersion(), *release);
  EXPECT_TRUE(CGroupSwitch);
}

// Moves a real child process into the host's version-1 cpu controller.
TEST_F(CGroupTest, RealCpuControllerTakesChildProcess) {
  if (::access("/sys/fs/cgroup/cpu", W_OK) != 0) GTEST_SKIP() << "no writable /sys/fs/cgroup/cpu on this host";
  // Must come before CGroupDirArmCpu(), which returns the directory this lookup derived.
  auto found = findCGroupsMountPoint();
  if (!found) GTEST_SKIP() << "no version-1 cgroup mount: " << found.error();
  const std::string dir = CGroupDirArmCpu();
  const std::string parent = std::filesystem::path(dir).parent_path();
  if (::access(parent.c_str(), W_OK) != 0) GTEST_SKIP() << parent << " is not writable";
  // The test removes the directory at its end, so it only works with one it created itself.
  if (std::filesystem::exists(dir)) GTEST_SKIP() << dir << " already exists; left undisturbed";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << std::strerror(errno);
  // In a version-1 cpu controller the kernel fills a new directory with control files; without
  // cpu.shares this is just a plain directory.
  if (!std::filesystem::exists(dir + "/cpu.shares")) {
    ::rmdir(dir.c_str());
    GTEST_SKIP() << parent << " is not a cpu controller";
  }

  // Removes the directory on every way out; rmdir is refused while a process is still inside.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() { ::rmdir(path.c_str()); }
  } remove_dir{dir};

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    ::close(ready[0]);
    common::ManualClock fast(common::SysTime(std::chrono::seconds(1'800'000'000)), true);
    common::SetClock(&fast);
    const char ok = StartCGroup().ok() ? '1' : '0';
    (void)::write(ready[1], &ok, 1);
    // The child stays alive because an exited process disappears from tasks, which the parent has
    // yet to read. Never returning also keeps it from running the rest of the tests.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  char ok = 0;
  // Waits at most 10 seconds. If the child dies early, its end of the pipe closes and read returns
  // 0, so answered is false instead of the test hanging.
  const bool answered = ::poll(&pfd, 1, 10'000) == 1 && ::read(ready[0], &ok, 1) == 1;
  ::close(ready[0]);

  const std::string shares = ReadFile(dir + "/cpu.shares");
  const std::string tasks = ReadFile(dir + "/tasks");

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only possible once the child is reaped, since a cgroup with a process inside cannot be
  // removed. The result is checked later, so that no ASSERT can return before the child is killed;
  // the destructor's second rmdir then simply fails unnoticed.
  const int removed = ::rmdir(dir.c_str());

  ASSERT_TRUE(answered) << "child did not report";
  EXPECT_EQ(ok, '1');
  // The kernel ends these files with a newline, unlike the plain files of the fake host, so both
  // are trimmed.
  EXPECT_EQ(common::file::TrimWhite(shares), "110");
  EXPECT_EQ(common::file::TrimWhite(tasks), std::to_string(child));
  EXPECT_EQ(removed, 0) << std::strerror(errno);
}

}  // namespace
}  // namespace agent::cgroup
