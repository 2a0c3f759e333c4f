// The fixture of the end-to-end delivery tests: a transfer sink and the agent
// as processes, both finding each other through ZooKeeper under a namespace of
// their own, and readers of what the sink recorded and the resend files hold.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
namespace e2e {

// An orderly stop drains within 4.5 s and the tests hold it to 5 s; a
// sanitized agent runs several times slower, so there the bound says nothing
// about the product and only a hang fails.
inline constexpr std::chrono::seconds kStopBound{kAddressSanitizer ? 15 : 5};

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::StartProcess;
using testsupport::TempDir;
using testsupport::WaitProcess;
using testsupport::WaitUntil;
using testsupport::WriteFile;

inline constexpr const char* kToken = "tok-e2e-42";

// One delivered or stored value, as both the sink's record and a resend line give it.
using ValueKey = std::tuple<std::string, std::string, int64_t, double>;

inline ValueKey KeyOf(const nlohmann::json& v) {
  auto text = [&](const char* k) { return v.contains(k) ? v[k].get<std::string>() : std::string(); };
  return {text("Metric"), text("Tags"), v.value("Timestamp", int64_t{0}), v.value("Value", 0.0)};
}

struct SinkRecords {
  std::set<ValueKey> values;
  std::vector<int64_t> heartbeat_counts;
  std::set<int64_t> token_lengths;
};

// Every value the sink accepted, counted.
inline std::map<ValueKey, int> SinkValueCounts(const std::string& path) {
  std::map<ValueKey, int> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("method", "") != "Update") continue;
    for (const auto& v : j["values"]) ++out[KeyOf(v)];
  }
  return out;
}

inline SinkRecords ReadSink(const std::string& path) {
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
inline std::set<ValueKey> ResendLines(const fs::path& dir) {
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
inline std::map<ValueKey, int> ResendLineCounts(const fs::path& dir) {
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
inline bool NoDataFiles(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().front() != '.') return false;
  }
  return !ec;
}

// Resident memory of a running process, in KiB (0 when it cannot be read).
inline int64_t RssKiB(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// Nothing left to resend: the agent's own dot-files (its lock) may stay.
inline bool DirEmpty(const fs::path& dir) { return NoDataFiles(dir); }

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
    std::vector<std::string> argv = {SW_SINK_BIN, "--listen", "127.0.0.1:0",    "--out",      SinkOut(),         "--zk",
                                     zk_,         "--log",    dir_ / "sinklog", "--register", ns_ + "/heartbeat"};
    if (sink_registers_transfer_) {
      argv.push_back("--register");
      argv.push_back(ns_ + "/transfer");
    }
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
  "ip": "127.0.0.2", "zk": ")" + zk_ +
                                     R"(",)" + config_more_ + R"(
  "plugin": {"dir": ")" + d + R"(/plugin", "wget": ""},
  "heartbeat": {"ns": ")" + ns_ + R"(/heartbeat", "timeout": 2, "alive_interval": 1)" +
                                     heartbeat_more_ + R"(},
  "transfer": {"ns": ")" + ns_ + R"(/transfer", "enabled": true, "interval": 1, "timeout": 2, "token": ")" +
                                     kToken + R"(", "addr": ")" + addr + R"(")" + transfer_more_ + R"(},
  "interval": {"cpu": 1, "net": 1, "mem": 1, "load": 1, "diskio": 1, "agent": 1},
  "log": {"logdir": ")" + d + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {}, "collector": )" + collector_ +
                                     R"(,
  "http": {"enabled": )" + std::string(http_port_ > 0 ? "true" : "false") +
                                     R"(, "listen_port": )" + std::to_string(http_port_ > 0 ? http_port_ : 1) + R"(},
  "package": )" + package + R"(,
  "resend": {"enabled": true, "splittime": 1, "retentiontime": 3600, "max_values_per_s": 0,
             "datadir": ")" + d + R"(/resend", "datadirgray": ")" +
                                     d + R"(/resend_gray"}
})");
    agent_ =
        StartProcess({SW_AGENT_ZERO_PAUSE_BIN, "-c", (dir_ / "cfg.json")}, (dir_ / "agent.out"), (dir_ / "agent.err"));
  }

  std::string SinkOut() const { return (dir_ / "sink.jsonl"); }
  // The sink's address, from its "listening on" line.
  std::string SinkAddr() const {
    const std::string log = ReadFile(dir_ / "sink.log");
    const auto at = log.find("listening on ");
    return at == std::string::npos ? "" : log.substr(at + 13, log.find('\n', at) - at - 13);
  }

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
  // More members of the agent's heartbeat and transfer sections (", \"key\": ...").
  std::string heartbeat_more_;
  std::string transfer_more_;
  std::string config_more_;              // more top-level members ("\"key\": ..., ")
  bool sink_registers_transfer_ = true;  // false: the test registers the sink's transfer service itself
  std::string ns_;
  std::string zk_ = SW_ZK_ADDR;  // the ZooKeeper both the sink and the agent use
  pid_t sink_ = -1;
  pid_t agent_ = -1;
  int http_port_ = 0;                                     // the agent's local interface: off unless a test sets a port
  std::string collector_ = R"({"ifaceprefix": ["lo"]})";  // the collector section
};

}  // namespace e2e
