// The agent delivering to a transfer sink it found through a real ZooKeeper:
// values and heartbeats arrive, and values stored on disk during an outage
// reach the sink once it recovers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"


#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::StartProcess;
using testsupport::TempDir;
using testsupport::WaitProcess;
using testsupport::WaitUntil;
using testsupport::WriteFile;

constexpr const char* kToken = "tok-e2e-42";

// One delivered or stored value, as both the sink's record and a resend line give it.
using ValueKey = std::tuple<std::string, std::string, int64_t, double>;

ValueKey KeyOf(const nlohmann::json& v) {
  auto text = [&](const char* k) { return v.contains(k) ? v[k].get<std::string>() : std::string(); };
  return {text("Metric"), text("Tags"), v.value("Timestamp", int64_t{0}), v.value("Value", 0.0)};
}

struct SinkRecords {
  std::set<ValueKey> values;
  std::vector<int64_t> heartbeat_counts;
  std::set<int64_t> token_lengths;
};

// Every value the sink accepted, counted.
std::map<ValueKey, int> SinkValueCounts(const std::string& path) {
  std::map<ValueKey, int> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("method", "") != "Update") continue;
    for (const auto& v : j["values"]) ++out[KeyOf(v)];
  }
  return out;
}

SinkRecords ReadSink(const std::string& path) {
  SinkRecords r;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // the sink may be mid-line
    const auto method = j.value("method", "");
    if (method == "Update") {
      r.token_lengths.insert(j.value("token_len", int64_t{-1}));
      for (const auto& v : j["values"]) r.values.insert(KeyOf(v));
    } else if (method == "HeartbeatAlive") {
      r.heartbeat_counts.push_back(j.value("Count", int64_t{0}));
    }
  }
  return r;
}

// Every line of every resend file now in `dir`.
std::set<ValueKey> ResendLines(const fs::path& dir) {
  std::set<ValueKey> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::istringstream in(ReadFile(e.path().string()));
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) out.insert(KeyOf(j));
    }
  }
  return out;
}

// Every line of the data files now in `dir`, counted.
std::map<ValueKey, int> ResendLineCounts(const fs::path& dir) {
  std::map<ValueKey, int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().front() == '.') continue;
    std::istringstream in(ReadFile(e.path().string()));
    for (std::string line; std::getline(in, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) ++out[KeyOf(j)];
    }
  }
  return out;
}

// No data file left (the agent's own dot-files may stay).
bool NoDataFiles(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().front() != '.') return false;
  }
  return !ec;
}

// Resident memory of a running process, in KiB (0 when it cannot be read).
int64_t RssKiB(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// Nothing left to resend: the agent's own dot-files (its lock) may stay.
bool DirEmpty(const fs::path& dir) { return NoDataFiles(dir); }

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = std::string("/e2e/") + info->name() + "-" + std::to_string(getpid());
    fs::create_directories(dir_ / "resend");
    fs::create_directories(dir_ / "log");
  }
  void TearDown() override {
    if (agent_ > 0) {
      kill(agent_, SIGKILL);
      WaitProcess(agent_, std::chrono::seconds(5));
    }
    if (sink_ > 0) {
      kill(sink_, SIGTERM);
      WaitProcess(sink_, std::chrono::seconds(5));
    }
  }

  void StartSink(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {SW_SINK_BIN,  "--listen",   "127.0.0.1:0",        "--out",
                                     SinkOut(),    "--zk",       SW_ZK_ADDR,           "--register",
                                     ns_ + "/transfer", "--register", ns_ + "/heartbeat",
                                     "--log",      dir_ / "sinklog"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sink_ = StartProcess(argv, (dir_ / "sink.log"), (dir_ / "sink.err"));
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile((dir_ / "sink.log")).find("registered " + ns_ + "/heartbeat") != std::string::npos; },
        std::chrono::seconds(15)))
        << ReadFile((dir_ / "sink.err"));
  }

  // `package` and `addr` replace the package section and transfer.addr.
  void StartAgent(const std::string& package = R"({"size": 50, "frequency": 1, "queuelen": 10000})",
                  const std::string& addr = "") {
    const std::string d = dir_.path();
    WriteFile(dir_ / "cfg.json", R"({
  "ip": "127.0.0.2", "zk": ")" + std::string(SW_ZK_ADDR) + R"(",
  "plugin": {"dir": ")" + d + R"(/plugin", "wget": ""},
  "heartbeat": {"ns": ")" + ns_ + R"(/heartbeat", "timeout": 2, "alive_interval": 1},
  "transfer": {"ns": ")" + ns_ + R"(/transfer", "enabled": true, "interval": 1, "timeout": 2, "token": ")" +
                                             kToken + R"(", "addr": ")" + addr + R"("},
  "interval": {"cpu": 1, "net": 1, "mem": 1, "load": 1, "diskio": 1, "agent": 1},
  "log": {"logdir": ")" + d + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {}, "collector": {"ifaceprefix": ["lo"]},
  "http": {"enabled": false, "listen_port": 1},
  "package": )" + package + R"(,
  "resend": {"enabled": true, "splittime": 1, "retentiontime": 3600,
             "datadir": ")" + d + R"(/resend", "datadirgray": ")" + d + R"(/resend_gray"}
})");
    agent_ = StartProcess({SW_AGENT_ZERO_PAUSE_BIN, "-c", (dir_ / "cfg.json")},
                          (dir_ / "agent.out"), (dir_ / "agent.err"));
  }

  std::string SinkOut() const { return (dir_ / "sink.jsonl"); }

  // Starts the sink and the agent, waits until the resend buffer is empty and
  // values arrived, stops both, and counts the delivered values stamped at or
  // before `until` into `got`.
  void RedeliverUpTo(int64_t until, std::map<ValueKey, int>& got) {
    StartSink();
    StartAgent();
    ASSERT_TRUE(WaitUntil([&] { return NoDataFiles(dir_ / "resend") && ReadSink(SinkOut()).values.size() > 0; },
                          std::chrono::seconds(40)))
        << ReadFile(dir_ / "agent.err");
    kill(agent_, SIGTERM);
    // The stop drains within 4.5 s; a sanitized build on a busy machine needs more to reach it.
    EXPECT_EQ(WaitProcess(agent_, std::chrono::seconds(15)), 0);
    agent_ = -1;
    kill(sink_, SIGTERM);
    WaitProcess(sink_, std::chrono::seconds(5));
    sink_ = -1;
    for (const auto& [key, n] : SinkValueCounts(SinkOut())) {
      if (std::get<2>(key) <= until) got[key] = n;
    }
  }
  std::string AgentLog() const {
    std::string all;
    for (const auto& e : fs::directory_iterator(fs::path(dir_ / "log"))) all += ReadFile(e.path().string());
    return all;
  }

  TempDir dir_;
  std::string ns_;
  pid_t sink_ = -1;
  pid_t agent_ = -1;
};

TEST_F(Delivery, ValuesAndHeartbeatsReachTheDiscoveredSink) {
  StartSink();
  StartAgent();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto r = ReadSink(SinkOut());
        return r.values.size() >= 20 && r.heartbeat_counts.size() >= 2;
      },
      std::chrono::seconds(30)))
      << ReadFile((dir_ / "agent.err"));
  const auto r = ReadSink(SinkOut());
  EXPECT_EQ(r.token_lengths, std::set<int64_t>{10});
  EXPECT_EQ(r.heartbeat_counts[0], 1);
  EXPECT_EQ(r.heartbeat_counts[1], 2);
  EXPECT_TRUE(DirEmpty(dir_ / "resend"));

  kill(agent_, SIGTERM);
  EXPECT_EQ(WaitProcess(agent_, std::chrono::seconds(10)), 0);
  agent_ = -1;
  const auto log = AgentLog();
  EXPECT_NE(log.find("[grpc][Update] request to transfer: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("[grpc][MineHeartbeatAlive] response from hbs 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the access token reached the log";
}

TEST_F(Delivery, ValuesStoredDuringAnOutageAreResentAfterIt) {
  constexpr int kOutageSeconds = 10;  // start-up alone takes over 2 s
  StartSink({"--fail-for", std::to_string(kOutageSeconds)});
  const auto sink_start = std::chrono::steady_clock::now();
  StartAgent();

  // Lines are only ever appended to a resend file, so the union of snapshots
  // holds only values the agent stored on disk.
  std::set<ValueKey> stored;
  while (std::chrono::steady_clock::now() - sink_start < std::chrono::seconds(kOutageSeconds)) {
    const auto now = ResendLines(dir_ / "resend");
    stored.insert(now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(stored.size(), 20u) << "the outage stored too little to show anything";

  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto now = ResendLines(dir_ / "resend");
        stored.insert(now.begin(), now.end());
        if (!DirEmpty(dir_ / "resend")) return false;
        const auto got = ReadSink(SinkOut()).values;
        for (const auto& v : stored) {
          if (!got.count(v)) return false;
        }
        return true;
      },
      std::chrono::seconds(40)))
      << "resend dir empty: " << DirEmpty(dir_ / "resend");
  EXPECT_NE(AgentLog().find("[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry  2"),
            std::string::npos);
}

// The transfer tier is out for the whole first run: unreachable, or a stalled
// server that accepts and answers only after the call's deadline (so batches
// hold the batch lock and a small queue fills). Every value the first run
// collected must be on disk after the stop, in memory or not, and reach the
// server exactly once after a restart.
TEST_F(Delivery, AStopDuringAnOutageKeepsEveryValueForTheNextStart) {
  struct Case {
    int signo;
    const char* name;
    bool stalled;
    const char* package;
  };
  // Unreachable: batches of 30 fail and go to disk; the rest of a tick's
  // values wait in the batch (the timer never fires) until the stop.
  // Stalled: a queue of 20 overflows while each send waits out its deadline.
  const Case cases[] = {
      {SIGTERM, "terminated", false, R"({"size": 30, "frequency": 3600, "queuelen": 10000})"},
      {SIGINT, "interrupt", true, R"({"size": 5, "frequency": 3600, "queuelen": 20})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"resend", "log"}) {
      fs::remove_all(dir_ / d);
      fs::create_directories(dir_ / d);
    }
    fs::remove(SinkOut());
    if (c.stalled) {
      // What it records was never acknowledged in time: kept apart.
      StartSink({"--delay-ms", "3000", "--out", dir_ / "stalled.jsonl"});
      StartAgent(c.package);
    } else {
      StartAgent(c.package, "127.0.0.1:" + std::to_string(testsupport::UnusedPort()));
    }
    ASSERT_TRUE(WaitUntil([&] { return !ResendLineCounts(dir_ / "resend").empty(); }, std::chrono::seconds(30)))
        << ReadFile(dir_ / "agent.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (c.stalled) {
      EXPECT_NE(AgentLog().find("receiveQueue len exceed! "), std::string::npos) << "the queue never overflowed";
    }
    const auto stop_at = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(agent_, c.signo), 0);
    EXPECT_EQ(WaitProcess(agent_, std::chrono::seconds(5)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, std::chrono::seconds(5));
    agent_ = -1;
    const int64_t first_run_end = time(nullptr);
    EXPECT_NE(ReadFile(dir_ / "agent.err").find(std::string("[main] stop begin.Signal: ") + c.name), std::string::npos);

    std::smatch m;
    const std::string log = AgentLog();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\[main\]\[stop\] (\d+) values collected since start; (\d+) still in memory written)")))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    const int collected = std::stoi(m[1]);
    EXPECT_GT(std::stoi(m[2]), 0) << "nothing was left in memory: the stop wrote nothing";
    const auto stored = ResendLineCounts(dir_ / "resend");
    int stored_total = 0;
    for (const auto& [key, n] : stored) stored_total += n;
    ASSERT_EQ(stored_total, collected);

    if (sink_ > 0) {
      kill(sink_, SIGTERM);
      WaitProcess(sink_, std::chrono::seconds(5));
      sink_ = -1;
    }
    std::map<ValueKey, int> first_run;
    ASSERT_NO_FATAL_FAILURE(RedeliverUpTo(first_run_end, first_run));
    EXPECT_EQ(first_run, stored);
  }
}

// Killed with SIGKILL while small batches go to the resend files every tick
// (the transfer tier is unreachable), then started again with the tier back:
// every whole line the first run left on disk arrives exactly once, and the
// first run's memory stayed flat while the outage lasted.
TEST_F(Delivery, AKillWhileTheResendFilesAreWrittenLosesNoWholeLine) {
  StartAgent(R"({"size": 3, "frequency": 1, "queuelen": 10000})",
             "127.0.0.1:" + std::to_string(testsupport::UnusedPort()));
  ASSERT_TRUE(WaitUntil([&] { return !ResendLineCounts(dir_ / "resend").empty(); }, std::chrono::seconds(30)))
      << ReadFile(dir_ / "agent.err");
  const int64_t rss_early = RssKiB(agent_);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const int64_t rss_late = RssKiB(agent_);
  ASSERT_EQ(kill(agent_, SIGKILL), 0);
  WaitProcess(agent_, std::chrono::seconds(5));
  agent_ = -1;
  const int64_t killed_at = time(nullptr);
  EXPECT_GT(rss_early, 0);
  // AddressSanitizer holds freed memory in its quarantine: the bound says
  // nothing about the agent there.
  if (!kAddressSanitizer) {
    EXPECT_LT(rss_late - rss_early, 32 * 1024) << "memory grew by " << rss_late - rss_early << " KiB in 4 s of outage";
  }
  const auto stored = ResendLineCounts(dir_ / "resend");
  ASSERT_FALSE(stored.empty());
  // Values of the second run carry later seconds than any of the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  std::map<ValueKey, int> first_run;
  ASSERT_NO_FATAL_FAILURE(RedeliverUpTo(killed_at, first_run));
  EXPECT_EQ(first_run, stored);
}

}  // namespace
