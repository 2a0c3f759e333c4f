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

// One, two and three servers that refuse, and one that accepts and closes at
// once, all waited for at the same time for a few seconds, every pause drawn
// at its shortest (1 s, then 2 s): at most a handful of attempts per round,
// rounds 1 s and then 2 s apart, and next to no CPU.
TEST(ReconnectPacingTest, RoundsOfAttemptsArePausedWhileNoServerAccepts) {
  common::SetRandSource([](int64_t) -> int64_t { return 0; });
  struct Case {
    const char* name;
    std::vector<int> refusing;
    bool accepting;
  };
  const std::vector<Case> cases = {
      {"one refusing", {testsupport::UnusedPort()}, false},
      {"two refusing", {testsupport::UnusedPort(), testsupport::UnusedPort()}, false},
      {"three refusing", {testsupport::UnusedPort(), testsupport::UnusedPort(), testsupport::UnusedPort()}, false},
      {"accepting and closing", {}, true},
  };
  testsupport::AcceptCloser closer;
  const double cpu_before = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> waiters;
    for (const auto& c : cases) {
      const std::string cstr = c.accepting ? closer.addr() : Join(c.refusing);
      waiters.emplace_back([cstr](std::stop_token st) { EXPECT_FALSE(initZkConn(cstr, st)); });
    }
    std::this_thread::sleep_for(4500ms);
  }  // stops and joins the waiters
  const auto window = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_before;
  common::SetRandSource({});

  for (const auto& c : cases) {
    Times attempts = c.accepting ? closer.accepts() : Times();
    for (int port : c.refusing) {
      const auto to = ConnectsTo(port);
      attempts.insert(attempts.end(), to.begin(), to.end());
    }
    const auto rounds = Rounds(attempts);
    // Rounds start at about 0, 1 and 3 s; a starved machine only delays them.
    ASSERT_GE(rounds.size(), 2u) << c.name;
    EXPECT_LE(rounds.size(), 3u) << c.name << ": " << attempts.size() << " attempts";
    EXPECT_GE(rounds[1].front() - rounds[0].back(), 900ms) << c.name;
    if (rounds.size() > 2) {
      EXPECT_GE(rounds[2].front() - rounds[1].back(), 1900ms) << c.name;
    }
    // A handful per server; on a starved machine the client may retry a few
    // more times while the close of the handle is under way (seen: 20 for two
    // servers under the sanitizers beside other tests). Unpaced, a round is
    // thousands.
    for (const auto& round : rounds) {
      EXPECT_LE(round.size(), 16 * std::max<std::size_t>(1, c.refusing.size())) << c.name;
    }
  }
  // Four waiting clients together: well under a tenth of a core.
  EXPECT_LT(cpu, 0.1 * window) << cpu << " s of CPU in " << window << " s";
}

// A server in the list that refuses does not hold up one that accepts.
TEST(ReconnectPacingTest, ARefusingServerBesideALiveOneDoesNotDelayTheSession) {
  SW_REQUIRE_ZK();
  const std::string cstr = "127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "," + testsupport::ZkAddr();
  for (int i = 0; i < 4; ++i) {  // the client shuffles the list: either may come first
    const auto start = std::chrono::steady_clock::now();
    auto got = initZkConn(cstr);
    ASSERT_TRUE(got) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "attempt " << i;
  }
}

// Losing the server of a working session while another one accepts: the
// client moves over at once and keeps the session (and with it every watch).
TEST(ReconnectPacingTest, LosingOneServerMovesToTheNextAtOnceKeepingTheSession) {
  SW_REQUIRE_ZK();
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
