/*
 * Runs EnsureDir on real temporary directories: first where parts of the path are missing or
 * already there, with their modes checked, then where no directory can be made, with the exact
 * error text checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "common/file/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zero_umask.h"

namespace common::file {
namespace {

using testsupport::ModeOf;

TEST(EnsureDir, CreatesMissingParentsClosedToOthersAndLeavesExistingOnesAlone) {
  // The modes are compared exactly, so no umask bits may be taken from the 0777 below.
  testsupport::ZeroUmask umask0;
  testsupport::TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "open").c_str(), 0777), 0);

  ASSERT_TRUE(EnsureDir(tmp / "open/a/b/c/").ok());
  EXPECT_EQ(ModeOf((tmp / "open").c_str()), 0777);
  for (const char* p : {"open/a", "open/a/b", "open/a/b/c"}) EXPECT_EQ(ModeOf((tmp / p).c_str()), 0750) << p;
  // Existing all the way: nothing changes.
  ASSERT_TRUE(EnsureDir(tmp / "open/a/b").ok());
  // Empty, dot and dot-dot components lead back to the existing b.
  ASSERT_TRUE(EnsureDir(tmp / "open//a/./b/../b").ok());
  EXPECT_EQ(ModeOf((tmp / "open/a/b").c_str()), 0750);
}

TEST(EnsureDir, AFileInTheWayIsAnErrorNamingThePath) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "plain", "x");
  // A file as a parent gives ENOTDIR, a file as the last component EEXIST.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {tmp / "plain/log", "mkdir " + (tmp / "plain/log") + ": Not a directory"},
      {tmp / "plain", "mkdir " + (tmp / "plain") + ": File exists"},
      {"", "mkdir : No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto st = EnsureDir(c.path);
    ASSERT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), c.error);
  }
}

}  // namespace
}  // namespace common::file
