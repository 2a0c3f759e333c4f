// The package installed, removed and purged by dpkg in a scratch root with an
// administrative directory of its own: the maintainer scripts run there as in
// a container, with no service manager, and must leave nothing after purge.
// Nothing outside the temporary directory is touched: dpkg runs the scripts
// with DPKG_ROOT set, and the scripts and Debian's helpers act under it.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "tests/package/package_files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using packagetest::DebTest;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kAgent = "/opt/skywatch3/bin/agent";
const std::string kConfig = "/opt/skywatch3/etc/cfg.json";
const std::string kManPage = "/opt/skywatch3/share/man/man1/agent.1.gz";
const std::string kUnitPath = "/lib/systemd/system/skywatch3-agent.service";
constexpr const char* kWantsLink = "/etc/systemd/system/multi-user.target.wants/skywatch3-agent.service";

class DebInstall : public DebTest {
 protected:
  void SetUp() override {
    DebTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!packagetest::Installed("/usr/bin/fakeroot")) GTEST_SKIP() << "fakeroot is not installed (scripts/setup.sh)";
    // The directories every Debian system with systemd has, so that what
    // the helpers leave behind shows in the comparison after purge.
    for (const char* d : {"/etc/systemd/system", "/var/lib/systemd"}) fs::create_directories(root_ + d);
    fs::create_directories(admin_ + "/updates");
    fs::create_directories(admin_ + "/info");
    WriteFile(admin_ + "/status", "");
  }

  // dpkg on the scratch root, as root would run it (fakeroot for owners).
  ProcessResult Dpkg(const std::vector<std::string>& action) {
    std::vector<std::string> argv = {"/usr/bin/env",
                                     "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                     "/usr/bin/fakeroot",
                                     "/usr/bin/dpkg",
                                     "--instdir=" + root_,
                                     "--admindir=" + admin_,
                                     "--force-script-chrootless",
                                     "--force-depends",
                                     "--force-not-root"};
    argv.insert(argv.end(), action.begin(), action.end());
    return RunProcess(argv, std::chrono::seconds(90));
  }

  // Every path under the root, relative to it.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root_)) paths.insert(e.path().string().substr(root_.size()));
    return paths;
  }

  std::vector<std::string> StateDirs() const {
    return packagetest::StateDirs(ReadFile(In(kConfig)), ReadFile(In(kUnitPath)));
  }

  std::string In(const std::string& path) const { return root_ + path; }

  // Every file of etc/<name> in the tree (when it has one) is installed
  // under /opt/skywatch3/share/<name>.
  void ExpectTreeShippedUnder(const std::string& name) const {
    const fs::path source = fs::path(SW_SOURCE_DIR) / "etc" / name;
    if (!fs::is_directory(source)) return;
    for (const auto& e : fs::recursive_directory_iterator(source)) {
      if (!e.is_regular_file()) continue;
      const auto rel = fs::relative(e.path(), source).string();
      EXPECT_TRUE(fs::is_regular_file(In("/opt/skywatch3/share/" + name + "/" + rel))) << name << "/" << rel;
    }
  }

  TempDir dir_;
  const std::string root_ = dir_ / "root";
  const std::string admin_ = dir_ / "admin";
};

// Without it the scripts skip the enabling, as in a forced installation.
bool HasHelper() { return packagetest::Installed("/usr/bin/deb-systemd-helper"); }

fs::perms Mode(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST_F(DebInstall, InstallRemovePurgeLeaveWhatEachPromises) {
  const auto before = Tree();

  const auto installed = Dpkg({"-i", deb_});
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.err.find("does not pass"), std::string::npos) << installed.err;
  for (const auto& path : {kAgent, kConfig, kManPage, kUnitPath}) {
    EXPECT_TRUE(fs::is_regular_file(In(path))) << path;
  }
  // It may hold the token.
  EXPECT_EQ(Mode(In(kConfig)), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto state_dirs = StateDirs();
  ASSERT_EQ(state_dirs.size(), 4u);
  for (const auto& d : state_dirs) {
    EXPECT_TRUE(fs::is_directory(In(d))) << d << " (the unit's ReadWritePaths need it)";
    EXPECT_EQ(Mode(In(d)), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec) << d;
  }
  // Enabled by deb-systemd-helper, inside the scratch root.
  EXPECT_EQ(fs::is_symlink(In(kWantsLink)), HasHelper());
  const auto check = RunProcess({In(kAgent), "-check", "-c", In(kConfig)});
  EXPECT_EQ(check.exit_status, 0) << check.err;

  ExpectTreeShippedUnder("prometheus");
  ExpectTreeShippedUnder("grafana");

  // What a running agent leaves: a log file and a resend file; and the
  // operator's edit, which an upgrade (here the same version again) keeps.
  WriteFile(In(state_dirs[0] + "/corvane_202612150.log"), "line\n");
  WriteFile(In(state_dirs[1] + "/1700000000"), "{}\n");
  auto cfg = nlohmann::json::parse(ReadFile(In(kConfig)));
  cfg["http"]["listen_port"] = 1999;
  WriteFile(In(kConfig), cfg.dump(2));
  const auto upgraded = Dpkg({"-i", deb_});
  ASSERT_EQ(upgraded.exit_status, 0) << upgraded.out << upgraded.err;
  EXPECT_EQ(nlohmann::json::parse(ReadFile(In(kConfig)))["http"]["listen_port"], 1999);
  EXPECT_TRUE(fs::is_regular_file(In(state_dirs[1] + "/1700000000")));

  const auto removed = Dpkg({"-r", "skywatch3-agent"});
  ASSERT_EQ(removed.exit_status, 0) << removed.out << removed.err;
  for (const auto& path : {kAgent, std::string("/opt/skywatch3/share"), kUnitPath}) {
    EXPECT_FALSE(fs::exists(In(path))) << path;
  }
  EXPECT_TRUE(fs::is_regular_file(In(kConfig)));
  EXPECT_TRUE(fs::is_regular_file(In(state_dirs[0] + "/corvane_202612150.log")));
  EXPECT_TRUE(fs::is_regular_file(In(state_dirs[1] + "/1700000000")));
  EXPECT_TRUE(fs::is_directory(In(state_dirs[3])));

  const auto purged = Dpkg({"--purge", "skywatch3-agent"});
  ASSERT_EQ(purged.exit_status, 0) << purged.out << purged.err;
  const auto after = Tree();
  std::string left;
  for (const auto& p : after) {
    if (!before.contains(p)) left += p + "\n";
  }
  EXPECT_EQ(left, "") << "left after purge";
  EXPECT_EQ(after, before);
}

// A configuration that fails the agent's check does not fail the
// installation: the operator is told which key and how to start afterwards.
TEST_F(DebInstall, ConfigurationFailingTheCheckIsExplained) {
  auto cfg = nlohmann::json::parse(ReadFile(packagetest::kConfigSource));
  cfg["zk"] = "no-port-here";
  WriteFile(In(kConfig), cfg.dump(2));

  const auto installed = Dpkg({"--force-confold", "-i", deb_});
  ASSERT_EQ(installed.exit_status, 0) << installed.out << installed.err;
  const std::string said = installed.out + installed.err;
  EXPECT_NE(said.find("zk: expected"), std::string::npos) << said;
  EXPECT_NE(said.find("does not pass the agent's check"), std::string::npos) << said;
  EXPECT_NE(said.find("/opt/skywatch3/bin/agent -check -c /opt/skywatch3/etc/cfg.json"), std::string::npos) << said;
  EXPECT_NE(said.find("systemctl restart skywatch3-agent.service"), std::string::npos) << said;
  // Everything else is in place for the start after the fix.
  for (const auto& d : StateDirs()) EXPECT_TRUE(fs::is_directory(In(d))) << d;
  EXPECT_EQ(fs::is_symlink(In(kWantsLink)), HasHelper());
}

}  // namespace
