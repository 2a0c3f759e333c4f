// Slow clients: a request that is not read whole within the deadline gets 408
// and a closed connection, while other clients and the other listener go on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/stats/gauges.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "tests/agent/http/http_fixture.h"
#include "tests/agent/http/raw_client.h"
#include "tests/support/count_of.h"

namespace agent::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 600ms;

class DeadlineTest : public HttpTest {
 protected:
  DeadlineTest() { limits_.request_deadline = kDeadline; }
};

TEST_F(DeadlineTest, TricklingClientGets408AndAClosedConnection) {
  struct Case {
    std::string name;
    std::string at_once;
    std::string trickled;
  };
  const std::string body(400, ' ');
  const std::vector<Case> cases = {
      {"request line", "", "GET /api/version HTTP/1.1\r\nHost: x\r\n" + std::string(400, 'x')},
      {"headers", "GET /api/version HTTP/1.1\r\n", "Host: x\r\nX-Slow: " + std::string(400, 'y') + "\r\n\r\n"},
      {"body", "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 400\r\n\r\n", body},
  };
  // A logger of this test's own, so what it counts is only this test's lines.
  const std::string log_dir = dir_ / "deadline_log";
  corvane::log::InitLogger(log_dir, "deadline_", ".log", 50, "DEBUG");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient slow(port_);
    ASSERT_TRUE(slow.connected());
    const auto t0 = std::chrono::steady_clock::now();
    slow.Send(c.at_once);
    // A byte every 50 ms never trips the per-read time-out.
    const std::string got = slow.Trickle(c.trickled, 50ms);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 408") << got;
    EXPECT_NE(got.find("\r\n\r\nrequest timeout"), std::string::npos) << got;
    EXPECT_TRUE(slow.closed() || (slow.Answer(1s), slow.closed()));
    EXPECT_GE(took, kDeadline);
    EXPECT_LT(took, kDeadline + 2s);
  }
  // One line per timed-out request; the logger writes asynchronously.
  auto lines = [&] {
    corvane::log::Glogger()->Flush();
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log_dir, ec)) {
      std::ifstream in(entry.path());
      std::ostringstream all;
      all << in.rdbuf();
      text += all.str();
    }
    return testsupport::CountOf(text, "not received within");
  };
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (lines() < cases.size() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(lines(), cases.size());
}

TEST_F(DeadlineTest, OthersServedWhileAClientTrickles) {
  RawClient slow(port_);
  ASSERT_TRUE(slow.connected());
  slow.Send("POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n[");
  for (const char* addr : {"127.0.0.1", kHost}) {
    auto client = Client(addr);
    client.set_read_timeout(2, 0);
    auto r = client.Get("/api/version");
    ASSERT_TRUE(r) << addr;
    EXPECT_EQ(r->status, 200) << addr;
  }
}

TEST_F(DeadlineTest, SlowButTimelyRequestsAndIdleKeepAliveAreServed) {
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  // Well within the deadline, in pieces.
  const std::string request = "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n[]";
  std::string got = c.Trickle(request.substr(0, 5), 50ms);
  EXPECT_EQ(got, "");
  c.Send(request.substr(5));
  got = c.Answer(2s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
  // Idle time between requests of a keep-alive connection does not count.
  std::this_thread::sleep_for(kDeadline + 300ms);
  c.Send(request);
  got = c.Answer(2s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
  EXPECT_FALSE(c.closed());
}

// Context switches of the threads serving connections so far.
long ConnectionThreadSwitches() {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "http-conn") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total += std::stol(line.substr(24));
    }
  }
  return total;
}

// A scraper's keep-alive connection idles between scrapes: its thread sleeps
// through the wait instead of waking to look for a stop, and a stop still
// ends it at once.
TEST_F(DeadlineTest, AnIdleKeepAliveConnectionSleepsUntilARequestOrTheStop) {
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  c.Send("GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(c.Answer(2s).substr(0, 12), "HTTP/1.1 200");
  const long before = ConnectionThreadSwitches();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(ConnectionThreadSwitches() - before, 2);

  const auto t0 = std::chrono::steady_clock::now();
  Stop();
  const auto stop_took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(stop_took, 1s);
  c.Answer(2s);
  EXPECT_TRUE(c.closed());
}

// Requests sent in one write are read from one buffer and answered in order;
// an answer larger than the stream holds back goes out whole, also when the
// socket takes it in pieces: the metrics answer here (about 6 MiB) is larger
// than the kernel's largest send buffer and the reader's window is small.
TEST_F(DeadlineTest, PipelinedRequestsAndLargeAnswersArriveWholeAndInOrder) {
  static constexpr stats::GaugeId kDisk[] = {stats::GaugeId::DiskIoUtil, stats::GaugeId::DiskIoReadBytes,
                                             stats::GaugeId::DiskIoWriteBytes};
  for (int i = 0; i < 40000; ++i) {
    for (stats::GaugeId id : kDisk) stats::SetGauge(id, {"sd" + std::to_string(i)}, i);
  }
  // Later tests of this process match the metrics answer against patterns;
  // 6 MiB of it would exhaust the matcher's stack.
  struct DropGauges {
    ~DropGauges() {
      for (stats::GaugeId id : kDisk) stats::RetainGauges(id, {});
    }
  } drop;
  RawClient c(port_, 4096);
  ASSERT_TRUE(c.connected());
  const std::string update = "POST /api/update HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n[]";
  const std::string metrics = "GET /api/metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  c.Send(update + metrics + update);
  std::string got;
  std::vector<std::string> bodies;
  // Three answers, each read to its Content-Length.
  for (std::size_t pos = 0; bodies.size() < 3;) {
    const std::size_t head_end = got.find("\r\n\r\n", pos);
    const std::size_t length_at = got.find("Content-Length: ", pos);
    if (head_end != std::string::npos && length_at < head_end) {
      const std::size_t length = std::stoul(got.substr(length_at + 16));
      if (got.size() >= head_end + 4 + length) {
        EXPECT_EQ(got.substr(pos, 12), "HTTP/1.1 200");
        bodies.push_back(got.substr(head_end + 4, length));
        pos = head_end + 4 + length;
        continue;
      }
    }
    const std::string more = c.Answer(5s);
    ASSERT_FALSE(more.empty()) << bodies.size() << " answers of 3, then nothing";
    got += more;
  }
  EXPECT_EQ(bodies[0], "success");
  EXPECT_GT(bodies[1].size(), 4u << 20);
  EXPECT_NE(bodies[1].find("sys_host_disk_io_util{device=\"sd39999\"} 39999\n"), std::string::npos);
  EXPECT_EQ(bodies[2], "success");
  EXPECT_FALSE(c.closed());
}

// The interim answer to "Expect: 100-continue" goes out before the body is
// read, not with the final answer: the client waits for it to send the body.
TEST_F(DeadlineTest, ContinueIsSentBeforeTheBodyIsRead) {
  RawClient c(port_);
  ASSERT_TRUE(c.connected());
  c.Send("POST /api/update HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(c.Answer(2s), "HTTP/1.1 100 Continue\r\n\r\n");
  c.Send("[]");
  const std::string got = c.Answer(2s);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
  EXPECT_NE(got.find("\r\n\r\nsuccess"), std::string::npos) << got;
}

}  // namespace
}  // namespace agent::http
