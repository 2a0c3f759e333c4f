/*
 * Checks how UseHostRoot turns a setting into the prefix that HostPath puts before paths. The root
 * is shared by the process, so the tests look at the result and at later HostPath or HostRoot
 * calls, under a guard declared first. Accepted values replace the root; refused ones return an
 * error and leave it alone.
 */
#include "agent/boot/host_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/file/file.h"
#include "tests/support/host_root.h"
#include "tests/support/temp_dir.h"

namespace agent::boot {
namespace {

using Reset = testsupport::ScopedHostRoot;

TEST(HostRoot, UnsetOrEmptyKeepsTheRunningHost) {
  Reset reset("");
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    auto root = UseHostRoot(value);
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, "");
    EXPECT_EQ(common::file::HostPath("/proc/stat"), "/proc/stat");
  }
  // "/" is the running host too, not "//proc".
  auto slash = UseHostRoot("/");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_EQ(common::file::HostPath("/proc/stat"), "/proc/stat");
}

TEST(HostRoot, ADirectoryBecomesAnAbsolutePrefix) {
  Reset reset("");
  testsupport::TempDir dir;
  // The file is here for its folder: sub/.. resolves only while sub exists.
  testsupport::WriteFile(dir / "sub/x", "");
  // realpath() resolves links in the temporary path too, and its buffer must be freed.
  char* real = ::realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string want(real);
  ::free(real);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Relative, with a trailing slash or a "..": one absolute prefix, as the
  // agent's working directory is no part of it.
  for (const std::string& value : {std::string("."), dir.path() + "/", dir / "sub/.."}) {
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto root = UseHostRoot(value.c_str());
    // Going back comes before the checks on root, so a failed one cannot leave later tests in the
    // temporary folder.
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(root) << value << ": " << root.error();
    EXPECT_EQ(*root, want) << value;
    EXPECT_EQ(common::file::HostPath("/proc/stat"), want + "/proc/stat") << value;
  }
}

TEST(HostRoot, RefusesWhatIsNoDirectoryAndKeepsTheRoot) {
  Reset reset("");
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "file", "x");
  const struct {
    std::string value, error;
  } cases[] = {
      {dir / "missing", "SW_HOST_ROOT " + (dir / "missing") + ": No such file or directory"},
      {dir / "file", "SW_HOST_ROOT " + (dir / "file") + ": not a directory"},
  };
  for (const auto& c : cases) {
    // A known root set before each case shows that a refusal changes nothing.
    common::file::SetHostRoot("/kept");
    auto root = UseHostRoot(c.value.c_str());
    ASSERT_FALSE(root) << c.value;
    EXPECT_EQ(root.error(), c.error);
    EXPECT_EQ(common::file::HostRoot(), "/kept");
  }
}

}  // namespace
}  // namespace agent::boot
