// How the client's reconnection is paced when no server accepts a session.
// Connection attempts are counted where they are made: connect() is wrapped
// for this test program, and the accepting peer counts its accepts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/random.h"
#include "corvane/zookeeper/zk_conn.h"
#include "tests/corvane/zookeeper/loopback_peers.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/free_port.h"
#include "tests/support/process.h"

namespace {

using Times = std::vector<std::chrono::steady_clock::time_point>;

std::mutex g_connects_mu;
std::map<int, Times> g_connects;  // by destination port

Times ConnectsTo(int port) {
  std::lock_guard lock(g_connects_mu);
  return g_connects[port];
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    const int port = ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
    std::lock_guard lock(g_connects_mu);
    g_connects[port].push_back(std::chrono::steady_clock::now());
  }
  return real(fd, addr, len);
}

namespace corvane::zookeeper {
namespace {

using namespace std::chrono_literals;

// Attempts grouped into rounds: a gap of 400 ms or more starts a new one.
std::vector<Times> Rounds(Times t) {
  std::sort(t.begin(), t.end());
  std::vector<Times> out;
  for (const auto& at : t) {
    if (out.empty() || at - out.back().back() >= 400ms) out.emplace_back();
    out.back().push_back(at);
  }
  return out;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::string Join(const std::vector<int>& ports) {
  std::string out;
  for (int p : ports) out += (out.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(p);
  return out;
}

// Pins every draw of the random seam for one test.
class DrawAt {
 public:
  explicit DrawAt(std::function<int64_t(int64_t)> draw) { common::SetRandSource(std::move(draw)); }
  ~DrawAt() { common::SetRandSource({}); }
};
int64_t Highest(int64_t n) { return n - 1; }
int64_t Lowest(int64_t) { return 0; }

struct Waited {
  std::string name;
  std::vector<int> refusing;
  bool accepting = false;
};

// Waits on every case at once for `window`; returns each case's attempts and
// the CPU the waiting took.
std::pair<std::vector<Times>, double> WaitOnAll(const std::vector<Waited>& cases, std::chrono::milliseconds window,
                                                testsupport::AcceptCloser& closer) {
  const double cpu_before = CpuSeconds();
  {
    std::vector<std::jthread> waiters;
    for (const auto& c : cases) {
      const std::string cstr = c.accepting ? closer.addr() : Join(c.refusing);
      waiters.emplace_back([cstr](std::stop_token st) { EXPECT_FALSE(initZkConn(cstr, st)); });
    }
    std::this_thread::sleep_for(window);
  }  // stops and joins the waiters
  std::vector<Times> out;
  for (const auto& c : cases) {
    Times attempts = c.accepting ? closer.accepts() : Times();
    for (int port : c.refusing) {
      const auto to = ConnectsTo(port);
      attempts.insert(attempts.end(), to.begin(), to.end());
    }
    out.push_back(attempts);
  }
  return {out, CpuSeconds() - cpu_before};
}

std::vector<Waited> RefusingAndClosingCases() {
  using testsupport::UnusedPort;
  return {
      {"one refusing", {UnusedPort()}},
      {"two refusing", {UnusedPort(), UnusedPort()}},
      {"three refusing", {UnusedPort(), UnusedPort(), UnusedPort()}},
      {"accepting and closing", {}, true},
  };
}

// One, two and three servers that refuse, and one that accepts and closes at
// once, all waited for at the same time, every pause drawn at its longest
// (4 s, then 8 s): one attempt on one server, then nothing for 4 s, then one
// more; never a burst over the list. Unpaced, a round is thousands.
TEST(ReconnectPacingTest, SingleAttemptsWithGrowingPausesWhileNoServerAccepts) {
  DrawAt draw(Highest);
  testsupport::AcceptCloser closer;
  const auto cases = RefusingAndClosingCases();
  const auto [attempts, cpu] = WaitOnAll(cases, 6s, closer);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto rounds = Rounds(attempts[i]);
    ASSERT_EQ(rounds.size(), 2u) << cases[i].name << ": " << attempts[i].size() << " attempts";
    EXPECT_GE(rounds[1].front() - rounds[0].back(), 3900ms) << cases[i].name;
    // One connect each; a starved machine may let the client retry once
    // while the close of the handle is under way.
    for (const auto& round : rounds) EXPECT_LE(round.size(), 2u) << cases[i].name;
  }
  EXPECT_LT(cpu, 0.1 * 6) << cpu << " s of CPU";
}

// Draws pinned at 0 (as the end-to-end tests pin them) still leave the floor
// between attempts: no spin, next to no CPU.
TEST(ReconnectPacingTest, TheFloorHoldsWithPinnedDraws) {
  DrawAt draw(Lowest);
  testsupport::AcceptCloser closer;
  const auto cases = RefusingAndClosingCases();
  const auto [attempts, cpu] = WaitOnAll(cases, 2500ms, closer);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto sorted = attempts[i];
    std::sort(sorted.begin(), sorted.end());
    ASSERT_GE(sorted.size(), 2u) << cases[i].name;
    // 2.5 s / 250 ms, and on a starved machine a retry now and then while a
    // close is under way; unpaced it is hundreds.
    EXPECT_LE(sorted.size(), 20u) << cases[i].name;
    std::size_t gaps_below_floor = 0;
    for (std::size_t k = 1; k < sorted.size(); ++k) gaps_below_floor += sorted[k] - sorted[k - 1] < 200ms;
    EXPECT_LE(2 * gaps_below_floor, sorted.size() - 1) << cases[i].name;
  }
  EXPECT_LT(cpu, 0.1 * 2.5) << cpu << " s of CPU";
}

// A server in the list that refuses delays a session by a pause at most per
// attempt that lands on it (the client picks a server at random per session).
TEST(ReconnectPacingTest, ARefusingServerBesideALiveOneDelaysTheSessionByAPauseAtMost) {
  SW_REQUIRE_ZK();
  DrawAt draw(Lowest);
  const std::string cstr = "127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "," + testsupport::ZkAddr();
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto got = initZkConn(cstr);
    ASSERT_TRUE(got) << got.error();
    // Twelve pauses of 250 ms: all of them on the refusing server is 1 in 4096.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "attempt " << i;
  }
}

// Losing the server of a working session while another one accepts: the
// client moves over at once and keeps the session (and with it every watch).
TEST(ReconnectPacingTest, LosingOneServerMovesToTheNextAtOnceKeepingTheSession) {
  SW_REQUIRE_ZK();
  DrawAt draw(Lowest);  // the pause after a loss drawn at 0
  const std::string zk = testsupport::ZkAddr();
  const int zk_port = std::stoi(zk.substr(zk.rfind(':') + 1));
  testsupport::Relay first(zk_port), second(zk_port);
  auto got = initZkConn(first.addr() + "," + second.addr());
  ASSERT_TRUE(got) << got.error();
  const auto id = [&] {
    const auto use = got->session->Acquire();
    return use ? zoo_client_id(use.get())->client_id : int64_t{-1};
  };
  const int64_t before = id();
  auto& used = first.connections() > 0 ? first : second;
  const std::string base = testsupport::TestPath();
  ASSERT_TRUE(got->CreateNode(base + "/a", "", false));
  auto watch = got->GetChildrenWatcher(base);
  ASSERT_TRUE(watch) << watch.error();

  used.Cut();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return first.connections() + second.connections() >= 2; }, 900ms));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return got->session->Connected(); }, 900ms));
  EXPECT_EQ(id(), before);
  EXPECT_FALSE(got->session->Unreachable());
  EXPECT_TRUE(got->CreateNode(base + "/b", "", false));
  auto event = watch->events->ReceiveFor(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, ZOO_CHILD_EVENT);
}

// The move after a loss waits the drawn pause (a fleet that lost the whole
// ensemble in one second spreads over it), and still keeps the session.
TEST(ReconnectPacingTest, AfterALossTheMoveWaitsTheDrawnPauseAndKeepsTheSession) {
  SW_REQUIRE_ZK();
  DrawAt draw([](int64_t n) { return std::min<int64_t>(n - 1, 2'000); });
  const std::string zk = testsupport::ZkAddr();
  const int zk_port = std::stoi(zk.substr(zk.rfind(':') + 1));
  testsupport::Relay first(zk_port), second(zk_port);
  auto got = initZkConn(first.addr() + "," + second.addr());
  ASSERT_TRUE(got) << got.error();
  const auto id = [&] {
    const auto use = got->session->Acquire();
    return use ? zoo_client_id(use.get())->client_id : int64_t{-1};
  };
  const int64_t before = id();
  auto& used = first.connections() > 0 ? first : second;
  const auto cut = std::chrono::steady_clock::now();
  used.Cut();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return first.connections() + second.connections() >= 2; }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - cut, 1900ms);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return got->session->Connected(); }, 5s));
  EXPECT_EQ(id(), before);
}

// A pooled session whose servers all went away is closed by itself (its
// watches told) and tries no more; the next caller gets a new session after
// the pause once the server is back.
TEST(ReconnectPacingTest, AnUnreachableSessionIsClosedAndReplaced) {
  SW_REQUIRE_ZK();
  const std::string zk = testsupport::ZkAddr();
  const int zk_port = std::stoi(zk.substr(zk.rfind(':') + 1));
  auto relay = std::make_unique<testsupport::Relay>(zk_port);
  const int port = relay->port();
  const std::string cstr = relay->addr();
  auto got = GetZkInstance(cstr);
  ASSERT_TRUE(got) << got.error();
  const std::string base = testsupport::TestPath();
  ASSERT_TRUE(got->CreateNode(base + "/a", "", false));
  auto watch = got->GetChildrenWatcher(base);
  ASSERT_TRUE(watch) << watch.error();

  relay.reset();  // the one server now refuses
  auto event = watch->events->ReceiveFor(5s);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->WatchDroppedWhileDisconnected()) << event->String();
  EXPECT_TRUE(got->session->Unreachable());
  EXPECT_FALSE(got->session->Acquire());
  EXPECT_TRUE(IsConnectionClosed(got->ListChildren(base).error()));
  const std::size_t attempts = ConnectsTo(port).size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ConnectsTo(port).size(), attempts);  // the closed handle tries no more

  relay = std::make_unique<testsupport::Relay>(zk_port, port);
  auto again = GetZkInstance(cstr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->session, got->session);
  EXPECT_TRUE(again->ListChildren(base));
}

}  // namespace
}  // namespace corvane::zookeeper
