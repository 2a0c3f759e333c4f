// The agent asking the sink for its plugins: the script is downloaded from
// the sink's script directory, run, and its value and marker reach the sink.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "agent/plugins/script_check.h"
#include "tests/support/count_of.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::StartProcess;
using testsupport::TempDir;
using testsupport::WaitProcess;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// The JSON it prints names no metric; e2e.plugin comes from MetricName in the sink's answer. The
// downloaded copy is later compared with this text byte for byte.
constexpr const char* kScript = "#!/bin/sh\necho '[{\"Value\": 42, \"Tags\": \"k=v\"}]'\n";

// Value and marker may arrive in different batches, so each has its own flag; endpoint is taken
// from the last matching plugin value.
struct Seen {
  bool value = false;
  bool marker = false;
  std::string endpoint;
};

// Rereads the whole file on each call, so a poll also finds what earlier polls saw.
Seen ReadSink(const std::string& path) {
  Seen s;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    // Parsing without exceptions matters because the sink may still be writing the last line: a
    // half-written line comes back discarded, is skipped, and is read whole by a later poll.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || j.value("method", "") != "Update") continue;
    for (const auto& v : j["values"]) {
      if (v.value("Metric", "") == "e2e.plugin" && v.value("Value", 0.0) == 42 && v.value("Tags", "") == "k=v") {
        s.value = true;
        s.endpoint = v.value("Endpoint", "");
      }
      // The marker is a separate metric, tied to the plugin by the metric name in its tag, not by
      // the script name.
      if (v.value("Metric", "") == "sys.host.plugin.timeout" && v.value("Value", 0.0) == 1 &&
          v.value("Tags", "") == "plugin=e2e.plugin") {
        s.marker = true;
      }
    }
  }
  return s;
}

class PluginE2E : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, so neither process outlives the test. The check for a
  // positive pid matters: kill with -1 would signal every process the user may signal.
  void TearDown() override {
    for (pid_t* p : {&agent_, &sink_}) {
      if (*p > 0) {
        kill(*p, p == &agent_ ? SIGKILL : SIGTERM);
        WaitProcess(*p, std::chrono::seconds(5));
      }
    }
  }
  TempDir dir_;
  pid_t sink_ = -1;
  pid_t agent_ = -1;
};

TEST_F(PluginE2E, PluginValueAndMarkerReachTheSink) {
  const std::string d = dir_.path();
  // The process id keeps the ZooKeeper paths of concurrent runs apart.
  const std::string ns = "/e2e/plugins-" + std::to_string(getpid());
  fs::create_directories(d + "/scripts");
  fs::create_directories(d + "/log");
  WriteFile(d + "/scripts/e2e.sh", kScript);
  // Taken from the file the sink will serve, so the digest in the answer matches the script that
  // is downloaded.
  const std::string md5 = agent::plugins::FileMd5(d + "/scripts/e2e.sh").value();
  WriteFile(d + "/answers.json", R"({"MinePlugins": {"Items": [{"Id": 9, "Frequency": 1, "ScriptName": "e2e.sh",
    "ScriptMD5": ")" + md5 + R"(", "MetricName": "e2e.plugin", "ReportType": 0, "ScriptTimeout": 5}],
    "Processes": ["sshd"], "Ports": [22]}})");

  // Port 0 lets the kernel pick free ports. The agent finds the RPC address through the ZooKeeper
  // registrations, and the test reads the script URL from the sink's log.
  sink_ = StartProcess({SW_SINK_BIN, "--listen", "127.0.0.1:0", "--out", d + "/sink.jsonl", "--zk", SW_ZK_ADDR,
                        "--register", ns + "/transfer", "--register", ns + "/heartbeat", "--log", d + "/sinklog",
                        "--answers", d + "/answers.json", "--scripts", d + "/scripts", "--http", "127.0.0.1:0"},
                       d + "/sink.log", d + "/sink.err");
  std::string url;
  // The condition does two jobs: it captures the URL and reports whether the heartbeat path, the
  // last one given, is registered. Only the registration ends the wait, so the URL is asserted
  // separately.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string log = ReadFile(d + "/sink.log");
        const auto at = log.find("scripts on ");
        // The searched text is 11 characters long. With a match at 100 and the newline at 140, the
        // URL starts at 111 and has 140 - 100 - 11 = 29 characters.
        if (at != std::string::npos) url = log.substr(at + 11, log.find('\n', at) - at - 11);
        return log.find("registered " + ns + "/heartbeat") != std::string::npos;
      },
      std::chrono::seconds(15)))
      << ReadFile(d + "/sink.err");
  ASSERT_FALSE(url.empty());

  WriteFile(d + "/cfg.json", R"({
  "ip": "127.0.0.2", "zk": ")" + std::string(SW_ZK_ADDR) +
                                 R"(",
  "plugin": {"dir": ")" + d + R"(/plugin/", "wget": ")" +
                                 url + R"("},
  "heartbeat": {"ns": ")" + ns + R"(/heartbeat", "timeout": 2, "alive_interval": 60, "conf_interval": 1},
  "transfer": {"ns": ")" + ns + R"(/transfer", "enabled": false, "interval": 1, "timeout": 2, "token": "tok-e2e-42"},
  "interval": {}, "log": {"logdir": ")" +
                                 d + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {}, "collector": {"ifaceprefix": ["lo"]},
  "http": {"enabled": false, "listen_port": 1},
  "package": {"size": 50, "frequency": 1, "queuelen": 10000},
  "resend": {"enabled": false, "splittime": 1, "retentiontime": 3600,
             "datadir": ")" + d + R"(/resend", "datadirgray": ")" +
                                 d + R"(/resend_gray"}
})");
  // Started only once the sink has registered, so the agent can find it in ZooKeeper.
  agent_ = StartProcess({SW_AGENT_ZERO_PAUSE_BIN, "-c", d + "/cfg.json"}, d + "/agent.out", d + "/agent.err");

  ASSERT_TRUE(WaitUntil(
      [&] {
        const Seen s = ReadSink(d + "/sink.jsonl");
        return s.value && s.marker;
      },
      std::chrono::seconds(30)))
      << ReadFile(d + "/agent.err") << ReadFile(d + "/sink.log");
  EXPECT_EQ(ReadSink(d + "/sink.jsonl").endpoint, "127.0.0.2");
  EXPECT_EQ(ReadFile(d + "/plugin/e2e.sh"), kScript);
  EXPECT_NE(ReadFile(d + "/sink.log").find("GET /plugin/e2e.sh -> 200"), std::string::npos);

  // The sink reads its answers again once changed; the agent's next request stops the plugin.
  WriteFile(d + "/answers.json", R"({"MinePlugins": {"Items": []}})");
  // Joins all the log files, so the test need not know their names. Directory order is
  // unspecified, so search only for text within one line.
  auto agent_log = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(d + "/log")) all += ReadFile(e.path().string());
    return all;
  };
  EXPECT_TRUE(
      WaitUntil([&] { return agent_log().find("[plugins][Apply] stop plugin 9 (e2e.sh)") != std::string::npos; },
                std::chrono::seconds(15)));
  // The new answer leaves out Processes and Ports as well as emptying Items, so those counts are
  // expected to be zero too.
  EXPECT_NE(ReadFile(d + "/sink.log").find("0 plugins, 0 processes, 0 ports, 0 rules"), std::string::npos);
  // A plain http download location with a plain-text heartbeat tier is told once, at start.
  EXPECT_EQ(testsupport::CountOf(agent_log(), "plugin scripts are fetched and checked over unauthenticated channels"),
            1u);
}

}  // namespace
