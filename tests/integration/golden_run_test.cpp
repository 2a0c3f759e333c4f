// The golden run: the real binary's -once over one captured host tree
// (tests/fixtures/golden/host), every value compared with the golden file
// beside it, so a change in any collector's output shows in one diff.
// SW_UPDATE_GOLDEN=1 writes the golden file from the run instead of comparing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "agent/toolkits/sys/disk_stats.h"
#include "common/base/clock.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

const std::string kGoldenDir = std::string(SW_FIXTURES) + "/golden";
const std::string kGoldenFile = kGoldenDir + "/once.golden";

// Values the tree cannot fix, kept as lines with a placeholder for the value.
const std::map<std::string, std::string>& LiveValues() {
  static const std::map<std::string, std::string> live = {
      // statfs answers for the folder the checkout lives in: no file of the
      // tree holds these figures.
      {"sys.host.disk.df.used", "<statfs>"},
      {"sys.host.disk.df.free", "<statfs>"},
      {"sys.host.disk.df.used.percent", "<statfs>"},
      {"sys.host.disk.df.free.percent", "<statfs>"},
      // The agent's own process, looked up by its pid: the tree holds other
      // processes, or by chance one with the same pid.
      {"sys.host.agent.cpu.usage", "<own process>"},
      {"sys.host.agent.memory.used", "<own process>"},
  };
  return live;
}

// Lines left out by name: statfs of the checkout's file system, which on
// some kinds (btrfs) has no inode counts, so not even their presence is fixed.
const std::set<std::string>& DroppedMetrics() {
  static const std::set<std::string> dropped = {"sys.host.disk.inodes.used", "sys.host.disk.inodes.free",
                                                "sys.host.disk.inodes.used.percent",
                                                "sys.host.disk.inodes.free.percent"};
  return dropped;
}

// The tree's /proc/diskstats has the 20 fields of kernels from 5.5 on; the
// agent takes the layout from the running kernel's release (uname), not from
// the tree, and refuses the lines of another layout. Only then the disk I/O
// lines are left out, of both sides.
bool DiskIoLayoutDiffers() {
  utsname u{};
  if (::uname(&u) != 0) return true;
  return agent::toolkits::sys::DiskStatsFieldsForRelease(u.release) != 20;
}

std::string MetricOf(const std::string& line) {
  static const std::regex name(R"re(^\{"Metric":"([^"]+)")re");
  std::smatch m;
  return std::regex_search(line, m, name) ? m[1].str() : std::string();
}

// The run's lines made comparable, one per line, sorted: the order of the
// walks over /proc follows the directory order of the file system the
// checkout lives on. The time stamp is the run's clock: it is checked to lie
// within the run and then written as "<run>". Zero values carry no "Value"
// field, so a placeholder is put in whether one was there or not.
std::vector<std::string> Normalise(const std::string& out, int64_t began, int64_t ended, bool drop_disk_io) {
  static const std::regex stamp(R"("Timestamp":(\d+))");
  static const std::regex value(R"("Value":[^,]*,)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::string metric = MetricOf(line);
    EXPECT_FALSE(metric.empty()) << line;
    if (DroppedMetrics().contains(metric)) continue;
    if (drop_disk_io && metric.starts_with("sys.host.disk.io.")) continue;
    std::smatch ts;
    if (std::regex_search(line, ts, stamp)) {
      const int64_t t = std::stoll(ts[1].str());
      EXPECT_TRUE(t >= began && t <= ended) << line;
    } else {
      ADD_FAILURE() << "no time stamp: " << line;
    }
    line = std::regex_replace(line, stamp, R"("Timestamp":"<run>")");
    if (auto it = LiveValues().find(metric); it != LiveValues().end()) {
      line = std::regex_replace(line, value, "");
      line.insert(line.find("\"Timestamp\""), "\"Value\":\"" + it->second + "\",");
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The test's own configuration: the endpoint is its "ip" (no lookup of the
// host's address), every interval 60, the resend folder absent (volume 0).
std::string Config(const TempDir& dir) {
  return R"({
  "ip": "127.0.0.2", "zk": "127.0.0.1:1",
  "plugin": {"dir": "", "wget": ""},
  "heartbeat": {"ns": "/skywatch3/heartbeat", "timeout": 5, "alive_interval": 60, "conf_interval": 300},
  "transfer": {"ns": "/skywatch3/transfer", "enabled": true, "interval": 60, "timeout": 5, "token": "t"},
  "interval": {"cpu": 60, "net": 60, "mem": 60, "load": 60, "diskio": 60, "agent": 60},
  "log": {"logdir": ")" +
         (dir / "log") + R"(", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {},
  "collector": {"ifaceprefix": ["eth", "lo"], "diskstats": {"deviceName": {"whitelist": [".*"]}},
                "filesys": {"fileSystem": {"whitelist": ["^ext4$"]}, "mountDevice": {}, "mountPoint": {}}},
  "http": {"enabled": false, "listen_port": 1},
  "package": {"size": 100, "frequency": 10, "queuelen": 1000},
  "resend": {"enabled": false, "datadir": ")" +
         (dir / "resend") + R"(", "datadirgray": ""}
})";
}

TEST(GoldenRun, EveryValueOfTheFixtureTreeMatchesTheGoldenFile) {
  TempDir dir;
  testsupport::WriteFile(dir / "cfg.json", Config(dir));
  chmod((dir / "cfg.json").c_str(), 0600);  // it holds a token: readable by others it would be warned about
  const int64_t began = common::UnixSeconds();
  const auto r = RunProcess(
      {"/usr/bin/env", "SW_HOST_ROOT=" + kGoldenDir + "/host", SW_AGENT_BIN, "-once", "-c", dir / "cfg.json"});
  const int64_t ended = common::UnixSeconds();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("[WARN]"), std::string::npos) << r.err;  // every collector reported

  const bool drop_disk_io = DiskIoLayoutDiffers();
  const auto got = Normalise(r.out, began, ended, drop_disk_io);
  if (const char* update = std::getenv("SW_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    ASSERT_FALSE(drop_disk_io) << "not rewritten: this kernel's disk I/O layout leaves lines out";
    std::string text;
    for (const auto& line : got) text += line + "\n";
    testsupport::WriteFile(kGoldenFile, text);
    GTEST_SKIP() << "rewrote " << kGoldenFile << ": review it with git diff";
  }

  std::vector<std::string> want;
  for (const auto& line : SplitLines(testsupport::ReadFile(kGoldenFile))) {
    if (!drop_disk_io || !MetricOf(line).starts_with("sys.host.disk.io.")) want.push_back(line);
  }
  ASSERT_FALSE(want.empty()) << kGoldenFile;
  std::sort(want.begin(), want.end());
  std::vector<std::string> missing, extra;
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::string diff;
  for (const auto& line : missing) diff += "- " + line + "\n";
  for (const auto& line : extra) diff += "+ " + line + "\n";
  EXPECT_TRUE(diff.empty()) << "golden file (-) against this run (+); after an intended change rerun with "
                               "SW_UPDATE_GOLDEN=1 and review the golden file's diff:\n"
                            << diff;
}

// A root that names no folder stops the agent before it reads anything.
TEST(GoldenRun, AHostRootThatIsNoFolderIsRefused) {
  TempDir dir;
  testsupport::WriteFile(dir / "cfg.json", Config(dir));
  testsupport::WriteFile(dir / "file", "");
  for (const std::string& root : {dir / "missing", dir / "file"}) {
    const auto r = RunProcess({"/usr/bin/env", "SW_HOST_ROOT=" + root, SW_AGENT_BIN, "-once", "-c", dir / "cfg.json"});
    EXPECT_EQ(r.exit_status, 1) << root;
    EXPECT_EQ(r.out, "") << root;
    EXPECT_NE(r.err.find("[ERROR][main][main] SW_HOST_ROOT " + root + ": "), std::string::npos) << r.err;
  }
}

}  // namespace
