// Faults of the transfer tier and of ZooKeeper while the agent runs: a transfer
// server that accepts connections and never answers, and a ZooKeeper restart.
// After each, every value the agent collected reaches the sink exactly once or
// is still in the resend files.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "tests/integration/delivery_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::WaitProcess;
using testsupport::WaitUntil;

// A listener on 127.0.0.1 that accepts every connection and then neither reads
// nor writes: a call to it can only end by its deadline.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return;
    }
    port_ = ntohs(sa.sin_port);
    loop_ = std::jthread([this](std::stop_token st) { Accept(st); });
  }
  ~SilentServer() { Stop(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Closes the listener and every connection it holds.
  void Stop() {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
    for (int c : held_) close(c);
    held_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Accept(std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      held_.push_back(c);
      ++accepted_;
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // only the accept loop touches it until Stop joined it
  std::jthread loop_;
};

// A ZooKeeper server of the test's own, stopped when the guard goes.
class PrivateZooKeeper {
 public:
  PrivateZooKeeper(int port, std::string dir) : port_(std::to_string(port)), dir_(std::move(dir)) {}
  ~PrivateZooKeeper() { Stop(); }
  std::string address() const { return "127.0.0.1:" + port_; }
  // Empty when the server answers; otherwise what the start script said.
  std::string Start() {
    const auto r = RunProcess({SW_SOURCE_DIR "/scripts/zk-start.sh", port_, dir_}, 90s);
    return r.exit_status == 0 ? std::string() : "zk-start: " + r.out + r.err;
  }
  void Stop() { (void)RunProcess({SW_SOURCE_DIR "/scripts/zk-stop.sh", dir_}, 30s); }

 private:
  std::string port_;
  std::string dir_;
};

// A second session holding one ephemeral child for 127.0.0.1:`port` under
// `service`, as a transfer server registers itself; the child goes with it.
// With kCreatorOnly, `service` itself is made readable only with `zk`'s credentials.
std::optional<corvane::zookeeper::ZkConn> RegisterServer(
    const corvane::zookeeper::ZkTarget& zk, const std::string& service, int port,
    corvane::zookeeper::ZkConn::Access access = corvane::zookeeper::ZkConn::Access::kOpen) {
  auto conn = corvane::zookeeper::initZkConn(zk);
  if (!conn) return std::nullopt;
  if (access != corvane::zookeeper::ZkConn::Access::kOpen && !conn->GetNode(service) &&
      !conn->CreateNode(service, "", false, access)) {
    return std::nullopt;
  }
  skywatch3::NameNodeContent record;
  record.set_ip("127.0.0.1");
  record.set_port(static_cast<uint32_t>(port));
  if (!conn->CreateNode(service + "/127.0.0.1:" + std::to_string(port), record.SerializeAsString(), true, access)) {
    return std::nullopt;
  }
  return std::move(conn).value();
}

class Faults : public Delivery {
 protected:
  // Adds every value now in the resend files to `stored_`: lines are only
  // ever appended, so the union holds only values the agent put on disk.
  void NoteStored() {
    const auto now = ResendLines(dir_ / "resend");
    stored_.insert(now.begin(), now.end());
  }

  // Waits until the resend files are drained and every value they ever held
  // arrived, with values of later seconds than `after` arriving too (the
  // live flow runs again).
  void WaitForRecovery(int64_t after) {
    ASSERT_TRUE(WaitUntil(
        [&] {
          NoteStored();
          if (!NoDataFiles(dir_ / "resend")) return false;
          const auto got = ReadSink(SinkOut()).values;
          for (const auto& v : stored_) {
            if (!got.count(v)) return false;
          }
          for (const auto& v : got) {
            if (std::get<2>(v) > after) return true;
          }
          return false;
        },
        60s))
        << "resend dir empty: " << NoDataFiles(dir_ / "resend") << "\n"
        << ReadFile(dir_ / "agent.err");
  }

  // Stops the agent and the sink and checks the books: what the agent says it
  // collected since its start is what the sink accepted plus what the stop
  // left on disk: a value sent twice or lost breaks the sum. Values are not
  // counted one by one, as two passes of a collector can stamp the same
  // second with the same figures.
  void StopAndCheckEveryValueOnce() {
    ASSERT_EQ(kill(agent_, SIGTERM), 0);
    EXPECT_EQ(WaitProcess(agent_, 10s), 0);
    agent_ = -1;
    kill(sink_, SIGTERM);  // its file is complete once it ended
    WaitProcess(sink_, 10s);
    sink_ = -1;
    std::smatch m;
    const std::string log = AgentLog();
    ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(\[main\]\[stop\] (\d+) values collected since start)")))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    const int64_t collected = std::stoll(m[1]);

    int64_t delivered = 0;
    for (const auto& [key, n] : SinkValueCounts(SinkOut())) delivered += n;
    int64_t left = 0;
    for (const auto& [key, n] : ResendLineCounts(dir_ / "resend")) left += n;
    EXPECT_EQ(delivered + left, collected) << delivered << " delivered, " << left << " left on disk";
    EXPECT_GE(stored_.size(), 20u) << "the fault stored too little to show anything";
  }

  // The sink stops and the registration the test holds for it goes, then
  // ZooKeeper stops; returns once the agent stored 20 values meanwhile.
  void StopSinkAndZooKeeper(PrivateZooKeeper& zk, std::optional<corvane::zookeeper::ZkConn>* registration = nullptr) {
    kill(sink_, SIGTERM);
    ASSERT_EQ(WaitProcess(sink_, 10s), 0);
    sink_ = -1;
    if (registration != nullptr) registration->reset();
    zk.Stop();
    ASSERT_TRUE(WaitUntil(
        [&] {
          NoteStored();
          return stored_.size() >= 20;
        },
        60s))
        << ReadFile(dir_ / "agent.err");
  }

  std::set<ValueKey> stored_;
};

// The only registered transfer server accepts and stays silent: every batch
// waits out its call deadlines and goes to the resend files, memory stays
// flat, and once a working server has taken its place in ZooKeeper every
// value arrives there exactly once.
TEST_F(Faults, ASilentTransferServerLosesNoValue) {
  SilentServer silent;
  ASSERT_GT(silent.port(), 0);
  auto registration = RegisterServer(zk_, ns_ + "/transfer", silent.port());
  ASSERT_TRUE(registration.has_value());
  StartAgent();

  ASSERT_TRUE(WaitUntil([&] { return !ResendLineCounts(dir_ / "resend").empty(); }, 40s))
      << ReadFile(dir_ / "agent.err");
  const int64_t rss_early = RssKiB(agent_);
  const auto silent_until = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < silent_until) {
    NoteStored();
    std::this_thread::sleep_for(50ms);
  }
  const int64_t rss_late = RssKiB(agent_);
  EXPECT_GT(silent.accepted(), 0) << "the agent never connected to the silent server";
  EXPECT_NE(
      AgentLog().find("[grpc][Update] sender to transfer: 127.0.0.1:" + std::to_string(silent.port()) + " failed: "),
      std::string::npos);
  EXPECT_GT(rss_early, 0);
  // AddressSanitizer holds freed memory in its quarantine: the bound says
  // nothing about the agent there.
  if (!kAddressSanitizer) {
    EXPECT_LT(rss_late - rss_early, 32 * 1024) << "memory grew by " << rss_late - rss_early << " KiB in 8 s";
  }

  registration.reset();
  silent.Stop();
  const int64_t sink_start = time(nullptr);
  StartSink();
  ASSERT_NO_FATAL_FAILURE(WaitForRecovery(sink_start));
  StopAndCheckEveryValueOnce();
}

// ZooKeeper stops while the only transfer server has just gone, and comes
// back with a new server registering: the agent finds it through the restarted
// ZooKeeper and delivers what it gathered meanwhile, each value once.
TEST_F(Faults, AZooKeeperRestartLosesNoValue) {
  PrivateZooKeeper zk(SW_ZK_RESTART_PORT, dir_ / "zk");
  ASSERT_EQ(zk.Start(), "");
  zk_ = zk.address();
  StartSink();
  StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return !ReadSink(SinkOut()).values.empty(); }, 40s)) << ReadFile(dir_ / "agent.err");

  ASSERT_NO_FATAL_FAILURE(StopSinkAndZooKeeper(zk));

  ASSERT_EQ(zk.Start(), "");
  const int64_t sink_start = time(nullptr);
  StartSink();
  ASSERT_NO_FATAL_FAILURE(WaitForRecovery(sink_start));
  StopAndCheckEveryValueOnce();
}

// The same restart with the transfer registry readable only with the agent's
// ZooKeeper credentials: the agent finds the new server only if its session
// with the restarted server presents them again.
TEST_F(Faults, AZooKeeperRestartKeepsTheSessionsCredentials) {
  // Its own port: ctest may run this beside the test above.
  PrivateZooKeeper zk(SW_ZK_RESTART_PORT + 10, dir_ / "zk");
  ASSERT_EQ(zk.Start(), "");
  zk_ = zk.address();
  const corvane::zookeeper::ZkTarget authed(zk_, corvane::zookeeper::ZkAuth{"digest", "fleet:pw-Rq81-restart"});
  config_more_ = R"( "zk_auth": "digest:fleet:pw-Rq81-restart",)";
  sink_registers_transfer_ = false;
  using Access = corvane::zookeeper::ZkConn::Access;
  const auto register_sink = [&] {
    const std::string addr = SinkAddr();
    return RegisterServer(authed, ns_ + "/transfer", std::stoi(addr.substr(addr.rfind(':') + 1)), Access::kCreatorOnly);
  };
  StartSink();
  auto registration = register_sink();
  ASSERT_TRUE(registration.has_value());
  {
    auto anonymous = corvane::zookeeper::initZkConn(zk_);
    ASSERT_TRUE(anonymous);
    EXPECT_FALSE(anonymous->ListChildren(ns_ + "/transfer")) << "the registry is not protected";
  }
  StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return !ReadSink(SinkOut()).values.empty(); }, 40s)) << ReadFile(dir_ / "agent.err");

  ASSERT_NO_FATAL_FAILURE(StopSinkAndZooKeeper(zk, &registration));

  ASSERT_EQ(zk.Start(), "");
  const int64_t sink_start = time(nullptr);
  StartSink();
  registration = register_sink();
  ASSERT_TRUE(registration.has_value());
  ASSERT_NO_FATAL_FAILURE(WaitForRecovery(sink_start)) << [&] {
    const std::string log = AgentLog();
    return log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }();
  EXPECT_EQ(AgentLog().find("(NoAuth)"), std::string::npos);
  StopAndCheckEveryValueOnce();
}

}  // namespace
