// The agent's secrets never leave it except as credentials: with a token (from
// transfer.token_file, then from transfer.token) and a ZooKeeper password,
// debug logging, the HTTP interface on and sends that fail into the resend
// buffer, no output the agent writes or answers holds either. The transfer
// sink is not searched: the token is sent to it by design.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "tests/integration/delivery_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace zk = corvane::zookeeper;

constexpr const char* kFileToken = "TOKEN-from-file-Qm4v8Jr";
constexpr const char* kConfigToken = "TOKEN-in-the-config-Wp2k7Ns";  // another length than the file's
constexpr const char* kZkPassword = "ZKPASS-e2e-Hx5c9Lt";
constexpr const char* kZkUser = "e2e-agent";

// The contents of every regular file now under `dir`, stored by path into `files`.
void ReadFiles(const fs::path& dir, std::map<std::string, std::string>& files) {
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files[e.path().string()] = ReadFile(e.path().string());
  }
}

std::string AllFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  ReadFiles(dir, files);
  std::string all;
  for (const auto& [path, text] : files) all += text;
  return all;
}

class Secrets : public Delivery {
 protected:
  // The sink registers itself under an open path; the test lists it under
  // paths whose ACL admits only the agent's ZooKeeper credentials, so the
  // agent finds the sink only if its session carries them.
  void StartSinkBehindAnAcl(const std::string& run) {
    const std::string prefix = ns_ + "/" + run;
    ASSERT_NO_FATAL_FAILURE(StartSinkAt(run, prefix + "/open"));
    std::smatch m;
    const std::string log = ReadFile(fs::path(dir_ / run) / "sink.log");
    ASSERT_TRUE(
        std::regex_search(log, m, std::regex("registered " + prefix + "/open/transfer/127\\.0\\.0\\.1:(\\d+)")));
    const int port = std::stoi(m[1]);

    auto owner = zk::initZkConn({zk_, zk::ZkAuth{"digest", std::string(kZkUser) + ":" + kZkPassword}});
    ASSERT_TRUE(owner) << owner.error();
    skywatch3::NameNodeContent record;
    record.set_ip("127.0.0.1");
    record.set_port(static_cast<uint32_t>(port));
    for (const char* tier : {"/transfer", "/heartbeat"}) {
      const std::string service = prefix + tier;
      ASSERT_TRUE(owner->CreateNode(service, "", false, zk::ZkConn::Access::kCreatorOnly));
      ASSERT_TRUE(owner->CreateNode(service + "/127.0.0.1:" + std::to_string(port), record.SerializeAsString(), true,
                                    zk::ZkConn::Access::kCreatorOnly));
    }
    acl_owners_.push_back(std::move(owner).value());
  }

  // The sink fails every call for its first seconds, so batches go to the
  // resend buffer before they are delivered.
  void StartSinkAt(const std::string& run, const std::string& prefix) {
    const fs::path d = dir_ / run;
    fs::create_directories(d);
    sink_ = testsupport::StartProcess(
        {SW_SINK_BIN, "--listen", "127.0.0.1:0", "--out", d / "sink.jsonl", "--zk", zk_, "--register",
         prefix + "/transfer", "--register", prefix + "/heartbeat", "--log", d / "sinklog", "--fail-for", "10"},
        d / "sink.log", d / "sink.err");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFile(d / "sink.log").find("registered " + prefix + "/heartbeat") != std::string::npos; }, 15s))
        << ReadFile(d / "sink.err");
  }

  void StopSink() {
    kill(sink_, SIGTERM);
    WaitProcess(sink_, 10s);
    sink_ = -1;
  }

  // `token_lines`: the transfer members that give the token.
  std::string WriteConfig(const std::string& run, const std::string& token_lines) {
    const std::string d = dir_ / run;
    const std::string ns = ns_ + "/" + run;
    const std::string path = d + "/cfg.json";
    WriteFile(path, R"({
  "ip": "127.0.0.2", "zk": ")" +
                        zk_ + R"(", "zk_auth": "digest:)" + kZkUser + ":" + kZkPassword + R"(",
  "plugin": {"dir": ")" +
                        d + R"(/plugin", "wget": ""},
  "heartbeat": {"ns": ")" +
                        ns + R"(/heartbeat", "timeout": 2, "alive_interval": 1},
  "transfer": {"ns": ")" +
                        ns + R"(/transfer", "enabled": true, "interval": 1, "timeout": 2, )" + token_lines + R"(},
  "interval": {"cpu": 1, "net": 1, "mem": 1, "load": 1, "diskio": 1, "agent": 1},
  "log": {"logdir": ")" +
                        d + R"(/log", "logprefix": "corvane_", "logsuffix": ".log", "logsize": 50,
          "logtotalsize": 500, "loglevel": "DEBUG", "logretention": 86400},
  "limit": {}, "collector": {"ifaceprefix": ["lo"]},
  "http": {"enabled": true, "listen_port": )" +
                        std::to_string(http_port_) + R"(},
  "package": {"size": 50, "frequency": 1, "queuelen": 10000},
  "resend": {"enabled": true, "splittime": 1, "retentiontime": 3600,
             "datadir": ")" +
                        d + R"(/resend", "datadirgray": ")" + d + R"(/resend_gray"}
})");
    ::chmod(path.c_str(), 0600);
    return path;
  }

  // Runs the agent on `cfg` until values sent with `token` arrived after some
  // were stored for resending, and returns everything it wrote or answered.
  std::string RunAndGatherOutputs(const std::string& run, const std::string& token) {
    const fs::path d = dir_ / run;
    const std::string cfg = (d / "cfg.json").string();
    std::string seen;
    const auto check = testsupport::RunProcess({SW_AGENT_ZERO_PAUSE_BIN, "-check", "-c", cfg});
    EXPECT_EQ(check.exit_status, 0) << check.err;
    EXPECT_NE(check.out.find(R"("zk_auth": "******")"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(R"("token": "******")"), std::string::npos) << check.out;
    seen += check.out + check.err;

    agent_ = testsupport::StartProcess({SW_AGENT_ZERO_PAUSE_BIN, "-c", cfg}, d / "agent.out", d / "agent.err");
    // Resend files go once their values are delivered: each is read while it is there.
    std::map<std::string, std::string> resend_files;
    const auto token_len = static_cast<int64_t>(token.size());
    EXPECT_TRUE(WaitUntil(
        [&] {
          ReadFiles(d / "resend", resend_files);
          return !resend_files.empty() && ReadSink(d / "sink.jsonl").token_lengths.count(token_len) > 0;
        },
        90s))
        << ReadFile(d / "agent.err");
    bool stored = false;
    for (const auto& [path, text] : resend_files) {
      stored = stored || text.find("\"Metric\"") != std::string::npos;
      seen += text;
    }
    EXPECT_TRUE(stored) << "no value went to the resend buffer";

    httplib::Client http("127.0.0.1", http_port_);
    http.set_read_timeout(10, 0);
    for (const char* route : {"/api/config", "/api/stats", "/api/metrics"}) {
      const auto res = http.Get(route);
      EXPECT_TRUE(res && res->status == 200) << route;
      if (res) seen += res->body;
      if (res && std::string(route) == "/api/config") {
        EXPECT_NE(res->body.find(R"("zk_auth":"******")"), std::string::npos) << res->body;
      }
    }

    EXPECT_EQ(kill(agent_, SIGTERM), 0);
    EXPECT_EQ(WaitProcess(agent_, 15s), 0);
    agent_ = -1;
    seen += ReadFile(d / "agent.out") + ReadFile(d / "agent.err") + AllFiles(d / "log") + AllFiles(d / "resend") +
            AllFiles(d / "resend_gray");
    EXPECT_NE(AllFiles(d / "log").find("[DEBUG]"), std::string::npos) << "the log was not at debug level";
    return seen;
  }

  int http_port_ = testsupport::UnusedPort();
  std::vector<zk::ZkConn> acl_owners_;  // their sessions hold the nodes the agents read
};

TEST_F(Secrets, NoOutputOfTheAgentHoldsTheTokenOrTheZooKeeperPassword) {
  const std::string token_file = dir_ / "token";
  WriteFile(token_file, std::string(kFileToken) + "\n");
  ::chmod(token_file.c_str(), 0600);

  struct Run {
    const char* name;
    std::string token_lines;
    std::string token_sent;
  } runs[] = {
      // The file's token wins over the one in the configuration.
      {"file", std::string(R"("token": ")") + kConfigToken + R"(", "token_file": ")" + token_file + "\"", kFileToken},
      {"config", std::string(R"("token": ")") + kConfigToken + "\"", kConfigToken},
  };
  for (const auto& r : runs) {
    ASSERT_NO_FATAL_FAILURE(StartSinkBehindAnAcl(r.name));
    WriteConfig(r.name, r.token_lines);
    const std::string seen = RunAndGatherOutputs(r.name, r.token_sent);
    for (const char* secret : {kFileToken, kConfigToken, kZkPassword}) {
      const auto at = seen.find(secret);
      EXPECT_EQ(at, std::string::npos) << r.name << ": " << secret << " in ..."
                                       << seen.substr(at == std::string::npos ? 0 : (at > 200 ? at - 200 : 0), 400);
    }
    StopSink();
  }
}

}  // namespace
