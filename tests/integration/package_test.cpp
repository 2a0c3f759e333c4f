// The Debian package: built by cpack from this build tree, unpacked into a
// temporary root, and the unpacked agent run as an operator would first run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

TEST(Package, UnpackedAgentRuns) {
  for (const char* tool : {"/usr/bin/cpack", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  TempDir dir;
  const auto built = RunProcess(
      {"/usr/bin/cpack", "-G", "DEB", "--config", std::string(SW_BINARY_DIR) + "/CPackConfig.cmake", "-B", dir / "out"},
      std::chrono::seconds(300));
  ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
  std::string deb;
  for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
    if (e.path().extension() == ".deb") deb = e.path();
  }
  ASSERT_FALSE(deb.empty()) << built.out;

  const auto fields = RunProcess({"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version", "Depends"});
  EXPECT_NE(fields.out.find("Package: skywatch3-agent\nVersion: 2.3.2\n"), std::string::npos) << fields.out;
  // Computed from the binary: the shared libraries it links show up (the RPC
  // stack is linked in from static archives, so it is not among them).
  EXPECT_NE(fields.out.find("libcpp-httplib"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libzookeeper-mt"), std::string::npos) << fields.out;
  // Packed relocations need a loader newer than the symbols show.
  const auto dynamic = RunProcess({"/usr/bin/readelf", "-d", std::string(SW_BINARY_DIR) + "/agent"});
  if (dynamic.out.find("(RELR)") != std::string::npos) {
    EXPECT_NE(fields.out.find("libc6 (>= 2.36)"), std::string::npos) << fields.out;
  }
  const auto conffiles = RunProcess({"/usr/bin/dpkg-deb", "-I", deb, "conffiles"});
  EXPECT_EQ(conffiles.out, "/opt/skywatch3/etc/cfg.json\n");

  ASSERT_EQ(RunProcess({"/usr/bin/dpkg-deb", "-x", deb, dir / "root"}).exit_status, 0);
  const std::string root = dir / "root";
  for (const char* path :
       {"/opt/skywatch3/bin/agent", "/opt/skywatch3/etc/cfg.json", "/lib/systemd/system/skywatch3-agent.service"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(root + path)) << path;
  }
  // The state directories are the postinst's (tests/package): shipped, they
  // would be dpkg's to remove with the package.
  for (const char* path : {"/opt/skywatch3/log", "/opt/skywatch3/data/resend", "/opt/skywatch3/data/resend_gray",
                           "/opt/skywatch3/plugin"}) {
    EXPECT_FALSE(std::filesystem::exists(root + path)) << path;
  }

  const std::string agent = root + "/opt/skywatch3/bin/agent";
  const auto version = RunProcess({agent, "-v"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "2.3.2\n");
  // The default -c of the unpacked program is the packaged configuration.
  const auto check = RunProcess({agent, "-check"});
  ASSERT_EQ(check.exit_status, 0) << check.err;
  EXPECT_EQ(nlohmann::json::parse(check.out)["http"]["listen_port"], 1988);
  EXPECT_EQ(check.err, "");
  const auto once = RunProcess({agent, "-once"});
  ASSERT_EQ(once.exit_status, 0) << once.err;
  EXPECT_NE(once.out.find("\"Metric\":\"sys.host.cpu.usage\""), std::string::npos) << once.out.substr(0, 500);
}

}  // namespace
