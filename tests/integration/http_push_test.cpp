// The real agent serving its HTTP interface: the one-shot push reaches the
// transfer sink through it, a second agent on the same port ends at start,
// and a reload of a broken file leaves it running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::StartProcess;
using testsupport::TempDir;
using testsupport::WaitProcess;
using testsupport::WaitUntil;
using testsupport::WriteFile;

// Runs the agent binary as a child process with its HTTP listener on and talks to it from outside,
// through a second run of the same binary or an HTTP client. The fixture keeps the temporary
// directory, the ZooKeeper path, the port and the two child pids that its steps share. WriteConfig
// has to come before StartAgent, which passes the written file to the agent; StartSink is needed
// only where a value is to be delivered. TearDown ends whichever children were started, also after
// a failed assertion.
class HttpPush : public ::testing::Test {
 protected:
  // The pid in the path keeps test processes that run side by side on one ZooKeeper server from
  // finding each other's registrations.
  void SetUp() override {
    ns_ = "/e2e/http-" + std::to_string(getpid());
    port_ = testsupport::UnusedPort();
    std::filesystem::create_directories(dir_ / "log");
  }
  // A pid still at -1 is skipped: kill(-1, ...) would signal every process this user may signal. A
  // child for which the wait gives -1 after SIGTERM gets SIGKILL.
  void TearDown() override {
    for (pid_t pid : {agent_, sink_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        if (WaitProcess(pid, std::chrono::seconds(5)) == -1) kill(pid, SIGKILL);
      }
    }
  }

  // Port 0 lets the kernel choose a free port, so the agent can learn the sink's address only from
  // the registration. Returning after the "registered" line means an agent started next finds it
  // there.
  void StartSink() {
    sink_ = StartProcess({SW_SINK_BIN, "--listen", "127.0.0.1:0", "--out", dir_ / "sink.jsonl", "--zk", SW_ZK_ADDR,
                          "--register", ns_ + "/transfer", "--log", dir_ / "sinklog"},
                         dir_ / "sink.log", dir_ / "sink.err");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(dir_ / "sink.log").find("registered " + ns_ + "/transfer") != std::string::npos; },
        std::chrono::seconds(15)))
        << ReadFile(dir_ / "sink.err");
  }

  // The "ip" is also the first address StartAgent expects in the listening line. The periodic
  // transfer is disabled, yet a value pushed over HTTP is still expected at the sink.
  void WriteConfig() {
    const std::string d = dir_.path();
    WriteFile(dir_ / "cfg.json", R"({
  "ip": "127.0.0.2", "zk": ")" + std::string(SW_ZK_ADDR) +
                                     R"(",
  "plugin": {"dir": ")" + d + R"(/plugin", "wget": ""},
  "heartbeat": {"ns": ")" + ns_ + R"(/heartbeat", "timeout": 2, "alive_interval": 60},
  "transfer": {"ns": ")" + ns_ + R"(/transfer", "enabled": false, "interval": 60, "timeout": 2, "token": "tok"},
  "interval": {},
  "log": {"logdir": ")" + d + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {}, "collector": {},
  "http": {"enabled": true, "listen_port": )" +
                                     std::to_string(port_) + R"(},
  "package": {"size": 50, "frequency": 60, "queuelen": 100},
  "resend": {"enabled": false, "datadir": ")" +
                                     d + R"(/resend", "datadirgray": ""}
})");
  }

  // Starts the agent on the written configuration and waits for its listeners.
  void StartAgent() {
    agent_ = StartProcess({SW_AGENT_BIN, "-c", dir_ / "cfg.json"}, dir_ / "agent.out", dir_ / "agent.err");
    // The closing newline is part of the search text, so a longer port number that merely begins
    // with port_ does not match.
    const std::string listening = "[INFO][http][StartHttp] http listening 127.0.0.2:" + std::to_string(port_) +
                                  " 127.0.0.1:" + std::to_string(port_) + "\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "agent.err").find(listening) != std::string::npos; },
                          std::chrono::seconds(20)))
        << ReadFile(dir_ / "agent.err");
  }

  TempDir dir_;
  std::string ns_;
  int port_ = 0;
  pid_t sink_ = -1;
  pid_t agent_ = -1;
};

TEST_F(HttpPush, OneShotPushReachesTheSink) {
  StartSink();
  WriteConfig();
  StartAgent();

  const std::string data =
      R"([{"Metric":"e2e.http.push","Endpoint":"127.0.0.2","Tags":"k=v","Value":42.5,"Timestamp":1800000000,)"
      R"("MetricType":"GAUGE","Frequency":60}])";
  testsupport::ProcessResult push;
  // The listeners come up right after their line.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // The whole command is run again as long as its output begins with "error: Post"; rfind
        // with position 0 matches only at the start. Any other outcome, success or refusal, ends
        // the wait and is judged by the checks below.
        push = testsupport::RunProcess({SW_AGENT_BIN, "-c", dir_ / "cfg.json", "-u", "-d", data});
        return push.out.rfind("error: Post", 0) != 0;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(push.out, "success\n") << push.err;
  EXPECT_EQ(push.exit_status, 0);
  // The command's "success" does not show that the sink has written its file yet, so the file is
  // polled.
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "sink.jsonl").find("e2e.http.push") != std::string::npos; },
                        std::chrono::seconds(5)));
  std::istringstream in(ReadFile(dir_ / "sink.jsonl"));
  bool found = false;
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not valid JSON gives a discarded value, which is no
    // object and is skipped.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || j.value("method", "") != "Update") continue;
    for (const auto& v : j["values"]) {
      if (v.value("Metric", "") != "e2e.http.push") continue;
      found = true;
      // The fallbacks 0.0, "" and 0 all differ from the expected figures, so a missing field fails
      // its check.
      EXPECT_EQ(v.value("Value", 0.0), 42.5);
      EXPECT_EQ(v.value("Tags", ""), "k=v");
      EXPECT_EQ(v.value("Timestamp", int64_t{0}), 1800000000);
    }
  }
  EXPECT_TRUE(found) << ReadFile(dir_ / "sink.jsonl");

  // A refused push prints the route's text.
  auto bad = testsupport::RunProcess(
      {SW_AGENT_BIN, "-c", dir_ / "cfg.json", "-u", "-d", R"([{"Metric":"","Endpoint":"h","Value":1,"Timestamp":1}])"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.out, "error: metric and endpoint is null\n");

  // A second agent cannot bind the same port and ends with status 1. It gets
  // directories of its own: on the first one's it would stop at their lock.
  std::string second_cfg = ReadFile(dir_ / "cfg.json");
  for (const std::string sub : {"/resend\"", "/log\""}) {
    const auto at = second_cfg.find(sub);
    ASSERT_NE(at, std::string::npos) << sub;
    // The position is that of the closing quote: "/log" and its quote are 5 characters, so the "2"
    // goes in at offset 4 and the folder becomes "/log2". The port stays the same, which is what
    // makes the second agent fail while the first still runs.
    second_cfg.insert(at + sub.size() - 1, "2");
  }
  WriteFile(dir_ / "second.json", second_cfg);
  auto second = testsupport::RunProcess({SW_AGENT_BIN, "-c", dir_ / "second.json"}, std::chrono::seconds(30));
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_TRUE(std::regex_search(
      second.err,
      std::regex(R"(\[ERROR\]\[http\]\[StartHttp\] listen tcp 127\.0\.0\.2:\d+: bind: Address already in use)")))
      << second.err;
}

// The reload route on a file broken after start: answered 500 with the error
// line, which the agent also writes, and the agent serves on as before. A HEAD
// of the route reloads nothing.
TEST_F(HttpPush, BrokenReloadKeepsTheAgentRunning) {
  WriteConfig();
  StartAgent();
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  int status = 0;
  std::string body;
  ASSERT_TRUE(WaitUntil(
      [&] {
        // This first reload reads the intact file and doubles as the wait for the listener: a
        // result without a response converts to false and is tried again.
        auto r = client.Get("/api/reload");
        if (!r) return false;
        status = r->status;
        body = r->body;
        return true;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "ok");

  // A character after the closing brace makes the document invalid JSON. The HEAD is sent only
  // now, so that a reload caused by it would leave an error line of its own.
  WriteFile(dir_ / "cfg.json", ReadFile(dir_ / "cfg.json") + "x");
  auto head = client.Head("/api/reload");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 404);
  auto broken = client.Get("/api/reload");
  ASSERT_TRUE(broken) << httplib::to_string(broken.error());
  EXPECT_EQ(broken->status, 500);
  // Only the fixed start of the message is compared; the parser's own words follow it.
  const std::string line = "[ERROR][config][LoadConfig] parse config file: " + (dir_ / "cfg.json") + " fail: ";
  EXPECT_EQ(broken->body.rfind(line, 0), 0u) << broken->body;
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(dir_ / "agent.err").find(broken->body) != std::string::npos; },
                        std::chrono::seconds(5)));
  // One error line: the HEAD did not reload.
  const std::string err = ReadFile(dir_ / "agent.err");
  // First and last occurrence coincide only if there is a single one; the wait above has shown
  // that there is at least one.
  EXPECT_EQ(err.find(line), err.rfind(line)) << err;

  // Signal 0 delivers nothing and only tests that the pid exists, which also holds for an ended
  // child nobody has waited for. The request that follows shows that the agent still answers.
  EXPECT_EQ(kill(agent_, 0), 0);
  auto config = client.Get("/api/config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_NE(config->body.find("\"loglevel\":\"DEBUG\""), std::string::npos) << config->body;
}

}  // namespace
