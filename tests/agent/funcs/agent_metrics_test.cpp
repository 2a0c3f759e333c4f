/*
 * Checks the metrics the agent reports about itself: its own load, the update agent's, whether the
 * plugin address answers, retry counts and the volume of data kept for resending. Each test
 * prepares the real source, such as child processes, a loopback server, global counters or a
 * temporary tree, then calls the collector and compares names, order and values. Config and
 * counters are process-wide, so cases set the config anew and the counter test compares with
 * current totals.
 */
#include "agent/funcs/agent_metrics.h"
#include "agent/funcs/agent_addr_metrics.h"
#include "agent/funcs/agent_retry_metrics.h"
#include "agent/funcs/filled_data_metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/config.h"
#include "agent/funcs/process_cpu.h"
#include "agent/stats/counters.h"
#include "agent/stats/gauges.h"
#include "tests/support/free_port.h"
#include "tests/support/idle_child.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

// The result must hold a value: it is dereferenced unchecked. The order is kept, since tests find
// values by position.
std::vector<std::string> Metrics(const CollectResult& r) {
  std::vector<std::string> out;
  for (const auto& v : *r) out.push_back(v->Metric);
  return out;
}

TEST(AgentMetrics, UpdateAgentNoneOneOrSeveral) {
  // Plants a CPU figure for this process, which the collector must report unchanged as 2.5.
  addProcessStat(static_cast<int32_t>(::getpid()), 2.5);
  // The process id in the path sets this run's children apart from those of another run.
  const std::string path = "/tmp/t" + std::to_string(::getpid()) + "/agent-update/bin/agent-update";
  const std::vector<std::string> three = {"sys.host.agent.alive", "sys.host.agent.cpu.usage",
                                          "sys.host.agent.memory.used"};
  std::vector<std::string> five = three;
  five.push_back("sys.host.agentupdate.cpu.usage");
  five.push_back("sys.host.agentupdate.memory.used");

  auto none = AgentMetrics();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(Metrics(none), three);
  EXPECT_EQ((*none)[0]->Value, 1);
  EXPECT_EQ((*none)[1]->Value, 2.5);
  EXPECT_GT((*none)[2]->Value, 0);  // this test program's resident MiB
  EXPECT_TRUE(!getPid().ok() && getPid().error() == "process not exist");

  testsupport::IdleChild one({"-c", path});
  addProcessStat(one.pid(), 7);
  auto found = AgentMetrics();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(Metrics(found), five);
  EXPECT_EQ((*found)[3]->Value, 7);
  EXPECT_EQ(*getPid(), std::to_string(one.pid()));

  // The first child is still alive, so two processes now match. With no single one to measure,
  // both update-agent metrics are dropped and the agent's own three remain.
  testsupport::IdleChild two({path});
  auto several = AgentMetrics();
  EXPECT_EQ(Metrics(several), three);
  EXPECT_EQ(getPid().error(), "multiple process");
}

// Answers every connection with one HTTP status line and closes it.
class TinyHttp {
 public:
  TinyHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    // The address was bound with port 0, so the kernel picked a free port. It has to be read back
    // before the thread starts and callers ask for it.
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // This is how the thread ends: the destructor's shutdown makes the blocked accept fail.
        if (c < 0) return;
        // The request is read before answering, because closing a socket with unread input can
        // reset the connection and lose the answer.
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // Shutdown comes first because closing a listening socket does not by itself wake a thread
  // blocked in accept, and the join would then hang.
  ~TinyHttp() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The value is 0 when a web server answered and 1 otherwise. The server replies 404, so an error
// status still counts as reachable. Failures are reported as a value, not as an error.
TEST(AgentAddrResolution, Cases) {
  TinyHttp server;
  const int closed = testsupport::UnusedPort();
  struct Case {
    std::string wget;
    double want;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(server.port()) + "/plugins/x.sh", 0},
      {"http://127.0.0.1:" + std::to_string(closed) + "/", 1},
      {"", 1},
      {"http://[not an address", 1},
      {"file:///etc/hostname", 1},  // not a web address
  };
  for (const Case& c : cases) {
    config::GlobalConfig cfg;
    cfg.plugin.wget = c.wget;
    config::SetConfig(cfg);
    auto got = AgentAddrResolution();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0]->Metric, "sys.host.agent.addr.resolution");
    EXPECT_EQ((*got)[0]->Value, c.want) << c.wget;
    EXPECT_EQ((*got)[0]->Tags, "");
  }
}

TEST(AgentRetry, ReadsBothCounters) {
  // The steps differ, 3 and 1, so counters that started equal would reveal swapped metrics.
  agent::stats::TransferRetryNum += 3;
  agent::stats::TransferGrayRetryNum += 1;
  const double retry = static_cast<double>(agent::stats::TransferRetryNum.load());
  const double gray = static_cast<double>(agent::stats::TransferGrayRetryNum.load());
  auto got = AgentRetry();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Metrics(got), (std::vector<std::string>{"sys.host.agent.retry", "sys.host.agent.gray.retry"}));
  EXPECT_EQ((*got)[0]->Value, retry);
  EXPECT_EQ((*got)[1]->Value, gray);
}

TEST(FilledDataMetrics, TotalOfTheTreeInWholeMiB) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "resend/sub");
  testsupport::WriteFile(dir / "resend/a", std::string(2 << 20, 'a'));
  // This file has 1,548,576 bytes and the other 2,097,152, together about 3.48 MiB, reported as 3.
  // Rounding up would give 4, and skipping the subdirectory 2.
  testsupport::WriteFile(dir / "resend/sub/b", std::string((1 << 20) + 500000, 'b'));
  struct Case {
    std::string datadir;
    double want;
  };
  // A subdirectory no longer turns the figure into 0.
  for (const Case& c : {Case{dir / "resend", 3}, Case{dir / "missing", 0}, Case{"", 0}}) {
    config::GlobalConfig cfg;
    cfg.resend.datadir = c.datadir;
    config::SetConfig(cfg);
    auto got = FilledDataMetrics();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0]->Metric, "sys.host.filled.data.volume");
    EXPECT_EQ((*got)[0]->Value, c.want) << c.datadir;
  }
}

}  // namespace
}  // namespace agent::funcs
