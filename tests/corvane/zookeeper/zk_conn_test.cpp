/*
 * Checks the ZooKeeper connection layer from outside: first what needs no server, namely refused
 * connect strings, waiting on a dead port, thinning of the client's log lines and requests without
 * a session, then pooling, nodes, watches and reconnecting against a real one. GetZkInstance hands
 * out pooled sessions, while initZkConn gives a test one of its own to close. Some tests change
 * process-wide settings, the clock and WaitingLinePeriodMs, and must put them back before they
 * end, or later tests would run under them.
 */
#include "corvane/zookeeper/zk_conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/base/clock.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/count_of.h"
#include "tests/support/log_capture.h"

namespace corvane::zookeeper {
namespace {

using namespace std::chrono_literals;

TEST(ZkConnectTest, RejectsBadConnectStringsAtOnceWithTheirLogLine) {
  struct Case {
    std::string cstr;
    std::string log;
  };
  // One bad entry refuses the whole list. The log shows each comma as a space, so a trailing comma
  // leaves a space before the closing bracket.
  const Case cases[] = {
      {"", "Connect zk server failed:invalid connect string"},
      {"127.0.0.1:99999", "Connect zk servers [127.0.0.1:99999] failed:invalid connect string"},
      {"127.0.0.1:0", "Connect zk servers [127.0.0.1:0] failed:invalid connect string"},
      {"127.0.0.1", "Connect zk servers [127.0.0.1] failed:invalid connect string"},
      {"127.0.0.1:abc", "Connect zk servers [127.0.0.1:abc] failed:invalid connect string"},
      {",", "Connect zk servers [ ] failed:invalid connect string"},
      {"127.0.0.1:2181,", "Connect zk servers [127.0.0.1:2181 ] failed:invalid connect string"},
      {"127.0.0.1:2181,127.0.0.1:99999",
       "Connect zk servers [127.0.0.1:2181 127.0.0.1:99999] failed:invalid connect string"},
      {"127.0.0.1:2181/chroot", "Connect zk servers [127.0.0.1:2181/chroot] failed:invalid connect string"},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture logs;
    // The time bound tells a refusal from an attempt to connect, which would go on waiting.
    const auto start = std::chrono::steady_clock::now();
    auto got = GetZkInstance(c.cstr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.cstr;
    ASSERT_FALSE(got) << c.cstr;
    EXPECT_EQ(got.error(), ErrInvalidServers) << c.cstr;
    EXPECT_TRUE(logs.Contains(c.log)) << c.cstr;
  }
}

TEST(ZkConnectTest, UnreachableServerKeepsWaitingWithoutCrashingUntilStopped) {
  testsupport::LogCapture logs;
  const std::string cstr = "127.0.0.1:" + std::to_string(testsupport::UnusedPort());
  // Only this flag is read while the waiter runs, hence the atomic; error is a plain string and is
  // read after join().
  std::atomic<bool> returned{false};
  std::string error;
  std::jthread waiter([&](std::stop_token st) {
    auto got = initZkConn(cstr, st);
    error = got ? "" : got.error();
    returned = true;
  });
  std::this_thread::sleep_for(500ms);  // the client retries about every 67 ms meanwhile
  EXPECT_FALSE(returned.load());
  waiter.request_stop();
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_FALSE(error.empty());
  // The client's own complaints reach our log instead of raw stderr.
  EXPECT_TRUE(logs.Contains("[zookeeper] ZOO_ERROR@"));
}

TEST(ZkConnectTest, AnOutageLogsAFewLinesNotThousands) {
  testsupport::LogCapture logs;
  common::ManualClock clock;
  common::SetClock(&clock);
  const std::string line = "1700000000:1(0x1):ZOO_ERROR@handle_socket_error_msg@1: Socket [127.0.0.1:9] zk retcode=-4";
  // The manual clock stands still here, so the 500 equal lines fall at one instant: the first is
  // written and 499 are counted. The line after 30 s is written with that count, which makes two
  // in all.
  for (int i = 0; i < 500; ++i) ClientLogLine(line.c_str());
  ClientLogLine("1:2(0x3):ZOO_WARN@zookeeper_interest@2: Delaying connection after exhaustively trying all servers");
  clock.Advance(std::chrono::seconds(30));
  ClientLogLine(line.c_str());
  // Put back before the first ASSERT, which could leave the test early and destroy the clock while
  // it is still installed.
  common::SetClock(nullptr);
  ASSERT_TRUE(logs.Contains("(repeated 499 times since last written)"));
  const std::string all = logs.Text();
  const std::size_t n = testsupport::CountOf(all, "zk retcode=-4");
  EXPECT_EQ(n, 2u);
  EXPECT_NE(all.find("[WARN][zookeeper] ZOO_ERROR@handle_socket_error_msg@1: Socket [127.0.0.1:9] zk retcode=-4\n"),
            std::string::npos);
  EXPECT_NE(all.find("[zookeeper] ZOO_WARN@zookeeper_interest@2: Delaying connection"), std::string::npos);
}

TEST(ZkConnectTest, WaitingForAnUnreachableServerIsReportedPeriodically) {
  testsupport::LogCapture logs;
  WaitingLinePeriodMs = 100;
  const std::string cstr = "127.0.0.1:" + std::to_string(testsupport::UnusedPort());
  std::jthread waiter([&](std::stop_token st) { (void)initZkConn(cstr, st); });
  EXPECT_TRUE(logs.Contains("[INFO][zookeeper] waiting for ZooKeeper servers [" + cstr + "] ("));
  waiter.request_stop();
  waiter.join();
  // Restored only after join(), so the waiter runs under the short period to its end.
  WaitingLinePeriodMs = 10'000;
}

TEST(ZkConnTest, RequestsWithoutSessionFailAsConnectionClosedAndEmptyPathIsRefused) {
  const ZkConn none;
  // The path is checked before the session: with neither in order, the path error wins.
  EXPECT_EQ(none.GetNode("").error(), "Invalid Path");
  EXPECT_EQ(none.ListChildren("").error(), "Invalid Path");
  for (const auto& err :
       {none.GetNode("/a").error(), none.ListChildren("/a").error(), none.GetChildrenWatcher("/a").error()}) {
    EXPECT_TRUE(IsConnectionClosed(err)) << err;
  }
  // A missing node is an answer from a working session, so it must not be taken for a lost
  // connection.
  EXPECT_FALSE(IsConnectionClosed(ErrorText(ZNONODE)));
  EXPECT_TRUE(IsConnectionClosed(ErrorText(ZCONNECTIONLOSS)));
  EXPECT_TRUE(IsConnectionClosed(ErrorText(ZSESSIONEXPIRED)));
}

class ZkServerTest : public ::testing::Test {
 protected:
  void SetUp() override { SW_REQUIRE_ZK(); }
};

TEST_F(ZkServerTest, PoolHandsOutOneSessionPerConnectString) {
  auto a = GetZkInstance(testsupport::ZkAddr());
  auto b = GetZkInstance(testsupport::ZkAddr());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->conn, b->conn);
  EXPECT_EQ(a->cstr, testsupport::ZkAddr());
}

TEST_F(ZkServerTest, CreatesParentsAndReadsDataWhole) {
  auto zk = GetZkInstance(testsupport::ZkAddr());
  ASSERT_TRUE(zk) << zk.error();
  const std::string base = testsupport::TestPath();
  std::string big(10000, 'x');  // larger than the first read buffer
  // A NUL at the start would empty the data if it were handled as a C string, and the distinct
  // last byte shows that the end arrived.
  big[0] = '\0';
  big[9999] = '\xff';
  ASSERT_TRUE(zk->CreateNode(base + "/deep/big", big, false));
  ASSERT_TRUE(zk->CreateNode(base + "/deep/small", std::string("\x00\x01\xff", 3), false));

  auto data = zk->GetNode(base + "/deep/big");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, big);
  EXPECT_EQ(zk->GetNode(base + "/deep/small").value(), std::string("\x00\x01\xff", 3));
  EXPECT_EQ(zk->GetNode(base + "/deep").value(), "");  // parent made without data

  auto children = zk->ListChildren(base + "/deep");
  ASSERT_TRUE(children) << children.error();
  // The server promises no order for the children.
  std::sort(children->begin(), children->end());
  EXPECT_EQ(*children, (std::vector<std::string>{"big", "small"}));

  auto missing = zk->GetNode(base + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(IsConnectionClosed(missing.error())) << missing.error();
  EXPECT_FALSE(zk->CreateNode(base + "/deep/big", "", false));  // exists already
}

TEST_F(ZkServerTest, ChildWatchFiresExactlyOnce) {
  auto zk = GetZkInstance(testsupport::ZkAddr());
  ASSERT_TRUE(zk) << zk.error();
  const std::string base = testsupport::TestPath();
  // Also creates base itself, which must exist before its children can be watched.
  ASSERT_TRUE(zk->CreateNode(base + "/a", "", false));

  auto watch = zk->GetChildrenWatcher(base);
  ASSERT_TRUE(watch) << watch.error();
  EXPECT_EQ(watch->children, std::vector<std::string>{"a"});
  EXPECT_EQ(watch->stat.numChildren, 1);

  ASSERT_TRUE(zk->CreateNode(base + "/b", "", false));
  auto event = watch->events->ReceiveFor(5s);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, ZOO_CHILD_EVENT);
  EXPECT_EQ(event->path, base);
  EXPECT_FALSE(event->WatchDroppedWhileDisconnected());

  // The watch was used up by /b and not set again, so /c must bring nothing; the silence is
  // observed for 300 ms.
  ASSERT_TRUE(zk->CreateNode(base + "/c", "", false));
  EXPECT_FALSE(watch->events->ReceiveFor(300ms));
}

TEST_F(ZkServerTest, ClosingTheSessionDropsItsWatches) {
  // Not taken from the pool, which could hold a further copy and keep the session open.
  auto own = initZkConn(testsupport::ZkAddr());
  ASSERT_TRUE(own) << own.error();
  const std::string base = testsupport::TestPath();
  ASSERT_TRUE(own->CreateNode(base + "/a", "", false));
  auto watch = own->GetChildrenWatcher(base);
  ASSERT_TRUE(watch) << watch.error();
  auto events = watch->events;

  own = common::Status::Error("closed");  // last copy of the session
  auto event = events->ReceiveFor(5s);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->WatchDroppedWhileDisconnected()) << event->String();
}

TEST_F(ZkServerTest, ReconnectFirstTriesTwoSecondsAfterTheCall) {
  static common::ManualClock clock;  // outlives any sleeper
  common::SetClock(&clock);
  std::atomic<bool> done{false};
  std::jthread caller([&] {
    auto got = reConnect(testsupport::ZkAddr());
    EXPECT_TRUE(got) << got.error();
    done = true;
  });
  // The caller must already be asleep, or an advance made before its sleep would not count towards
  // the 2 s.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(1999ms);
  // This is real time, in which a caller woken too early could finish and be noticed; 1999 ms fall
  // short by one, which the next advance supplies.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());
  clock.Advance(1ms);
  caller.join();
  EXPECT_TRUE(done.load());
  // A total of 2 s means a single pause: the first try after it succeeded.
  EXPECT_EQ(clock.Slept(), 2s);
  common::SetClock(nullptr);
}

}  // namespace
}  // namespace corvane::zookeeper
