// The service unit: systemd parses it without a complaint, its sandbox stays
// at the exposure it was given, and it lets the agent write where the
// packaged configuration sends it.
#include <algorithm>
#include <filesystem>
#include <numeric>

#include "tests/package/package_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using packagetest::UnitValues;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";

class ServiceUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!packagetest::Installed(kAnalyze)) GTEST_SKIP() << kAnalyze << " is not installed (scripts/setup.sh)";
    // A copy naming the built agent, so that verify finds the program it runs.
    std::string text = unit_;
    for (std::size_t at; (at = text.find(kInstalledAgent)) != std::string::npos;) {
      text.replace(at, std::string(kInstalledAgent).size(), SW_AGENT_BIN);
    }
    WriteFile(copy_, text);
  }
  static constexpr const char* kInstalledAgent = "/opt/skywatch3/bin/agent";
  const std::string unit_ = ReadFile(packagetest::kUnitSource);
  TempDir dir_;
  const std::string copy_ = dir_ / "skywatch3-agent.service";
};

TEST_F(ServiceUnit, VerifiesWithoutComplaint) {
  const auto verify = RunProcess({kAnalyze, "verify", "--man=no", copy_}, std::chrono::seconds(60));
  EXPECT_EQ(verify.exit_status, 0) << verify.err;
  // Unknown keys and bad values are only warnings: any line counts.
  EXPECT_EQ(verify.err, "");
}

// 9.6 before the sandbox, 6.1 with it (docs/operations.md gives each choice);
// a setting lost or weakened raises the figure above the threshold.
TEST_F(ServiceUnit, SandboxExposureStaysAtMost61) {
  const auto security = RunProcess({kAnalyze, "security", "--offline=true", "--threshold=61", "--no-pager", copy_},
                                   std::chrono::seconds(60));
  EXPECT_EQ(security.exit_status, 0) << security.out << security.err;
  EXPECT_NE(security.out.find("Overall exposure level"), std::string::npos) << security.out << security.err;
}

// The check before the start reads the file the agent then runs with.
TEST_F(ServiceUnit, ChecksTheConfigurationItRuns) {
  const auto start = UnitValues(unit_, "ExecStart");
  const auto config = std::find(start.begin(), start.end(), "-c");
  ASSERT_TRUE(config != start.end() && config + 1 != start.end());
  const auto pre = UnitValues(unit_, "ExecStartPre");
  const std::string pre_text = std::accumulate(pre.begin(), pre.end(), std::string(),
                                               [](std::string a, const std::string& b) { return a + " " + b; });
  EXPECT_NE(pre_text.find(std::string(kInstalledAgent) + " -check -c " + *(config + 1)), std::string::npos) << pre_text;
}

// Under ProtectSystem=strict the agent can write only the ReadWritePaths.
TEST_F(ServiceUnit, WritablePathsCoverTheConfiguredDirectories) {
  std::vector<std::string> writable;
  for (auto path : UnitValues(unit_, "ReadWritePaths")) writable.push_back(path[0] == '-' ? path.substr(1) : path);
  ASSERT_EQ(UnitValues(unit_, "ProtectSystem"), std::vector<std::string>{"strict"});
  for (const auto& dir : packagetest::StateDirs(ReadFile(packagetest::kConfigSource), unit_)) {
    const bool covered = std::any_of(writable.begin(), writable.end(),
                                     [&](const std::string& w) { return dir == w || dir.rfind(w + "/", 0) == 0; });
    EXPECT_TRUE(covered) << dir;
  }
  EXPECT_NE(std::find(writable.begin(), writable.end(), "/sys/fs/cgroup/cpu/skywatch3_agent"), writable.end());
}

}  // namespace
