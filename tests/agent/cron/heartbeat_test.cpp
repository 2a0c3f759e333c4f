/*
 * Runs the heartbeat sender against an in-process server and checks what arrives, what is logged
 * and how long it sleeps. The fixture registers the server under the name the client looks up,
 * then installs a clock that jumps ahead by itself, so a task sends signals without real waiting.
 * Tests either send single signals directly or run the task until enough have arrived. Only the
 * interval test steps time by hand, because it must look between a sleep and the signal after it.
 */
#include "agent/cron/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agent/config/config.h"
#include "agent/grpc/heartbeat_alive.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "corvane/nameservice/name_container.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/support/log_capture.h"

namespace agent::cron {
namespace {

using testsupport::FakeServer;
using testsupport::LogCapture;

class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::nameservice::SetNameBatch("heartbeatns", {"/hbs/" + server.addr()},
                                       {{"127.0.0.1", static_cast<uint32_t>(server.port()), ""}});
    // Zero selects the 60 s default, which the self-advancing clock passes at once.
    SetInterval(0);
    common::SetClock(&clock);
  }
  void TearDown() override { common::SetClock(nullptr); }
  static void SetInterval(int64_t seconds) {
    config::UpdateConfig([&](config::GlobalConfig& c) {
      c.ip = "127.0.0.2";
      c.heartbeat.alive_interval = seconds;
      c.heartbeat.timeout = 5;
    });
  }
  // Runs the task until the server has seen `calls` signals.
  void RunUntil(size_t calls, int64_t start_count = 0) {
    std::jthread task([start_count](std::stop_token st) { updateHeartbeatAlive(st, start_count); });
    ASSERT_TRUE(server.WaitForCalls(calls));
  }
  std::vector<int64_t> Counts() const {
    std::vector<int64_t> out;
    for (const auto& r : server.heartbeats()) out.push_back(r.count());
    return out;
  }

  FakeServer server;
  common::ManualClock clock{common::SysTime(std::chrono::seconds(1'800'000'000)), /*auto_advance=*/true};
};

TEST_F(HeartbeatTest, SignalCarriesAddressSessionTimeAndCount) {
  LogCapture cap;
  // The counter covers the whole process, so only its growth during this test means anything.
  const int64_t dialled = stats::HbsCreateGrpcConnections.load();
  auto reply = grpc::MineHeartbeatAlive(7);
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_TRUE(grpc::MineHeartbeatAlive(8).ok());
  const auto got = server.heartbeats();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ip(), "127.0.0.2");
  EXPECT_EQ(got[0].count(), 7);
  // Direct calls never sleep, so the clock still shows its starting time.
  EXPECT_EQ(got[0].timestamp(), 1'800'000'000);
  EXPECT_EQ(got[0].sessionid().size(), 36u);
  EXPECT_NE(got[0].sessionid(), got[1].sessionid());
  EXPECT_EQ(reply->Count, 7);
  EXPECT_EQ(reply->Ip, "127.0.0.2");
  EXPECT_EQ(stats::HbsCreateGrpcConnections.load() - dialled, 1) << "the second signal reuses the connection";
  EXPECT_TRUE(cap.Contains("[grpc][MineHeartbeatAlive] request to hbs " + server.addr() +
                           ",body: {\"Ip\":\"127.0.0.2\",\"SessionId\":\"" + got[0].sessionid() +
                           "\",\"TimeStamp\":1800000000,\"Count\":7}"));
  EXPECT_TRUE(cap.Contains("[grpc][MineHeartbeatAlive] response from hbs " + server.addr() +
                           ",body: {\"Ip\":\"127.0.0.2\",\"Count\":7,\"TimeStamp\":1800000000}"));
}

TEST_F(HeartbeatTest, CountsRunOneTwoThreeAndFailedSignalsAreNotRepeated) {
  LogCapture cap;
  server.set_fail(true);
  RunUntil(2);
  // The task is stopped; let the next ones succeed.
  server.set_fail(false);
  auto counts = Counts();
  ASSERT_GE(counts.size(), 2u);
  // A resent signal would show up as a repeated count, and a count held back on failure would
  // leave the second signal at 1.
  for (size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], static_cast<int64_t>(i + 1));
  EXPECT_TRUE(cap.Contains("[cron][UpdateHeartbeatAlive] Update heartbeat alive failed in count 1: rpc error:"));
  EXPECT_TRUE(cap.Contains("[cron][UpdateHeartbeatAlive] Update heartbeat alive failed in count 2: rpc error:"));
}

TEST_F(HeartbeatTest, CountStartsAgainAfterOneYearOfSignals) {
  LogCapture cap;
  // Starting one below the limit makes the first signal carry the limit itself, 518400. The reset
  // to 0 follows that signal, so the next ones carry 1 and 2. At the default 60 s, that many
  // signals span 360 days.
  RunUntil(3, kAliveCountReset - 1);
  const auto counts = Counts();
  ASSERT_GE(counts.size(), 3u);
  EXPECT_EQ(counts[0], kAliveCountReset);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 2);
  EXPECT_TRUE(cap.Contains("[cron][UpdateHeartbeatAlive] Alive count add up for one year,reset aliveCount = 0!"));
  EXPECT_TRUE(cap.Contains("[cron][UpdateHeartbeatAlive] Count 518400 alive signal got response, timestamp: "));
}

TEST_F(HeartbeatTest, IntervalIsReadOnceAndDefaultsTo60Seconds) {
  LogCapture cap;
  for (const auto& [configured, expected] : std::vector<std::pair<int64_t, int64_t>>{{0, 60}, {-5, 60}, {7, 7}}) {
    SetInterval(configured);
    common::ManualClock manual;
    common::SetClock(&manual);
    const size_t before = server.heartbeats().size();
    {
      std::jthread task([](std::stop_token st) { UpdateHeartbeatAlive(st); });
      // The task must be asleep before the setting changes and time moves: by then it has read its
      // interval, and the advance is sure to reach its sleep.
      ASSERT_TRUE(manual.WaitForSleepers(1));
      EXPECT_EQ(server.heartbeats().size(), before) << "the first signal waits one interval";
      SetInterval(1000);  // a change while running has no effect
      manual.Advance(std::chrono::seconds(expected));
      ASSERT_TRUE(server.WaitForCalls(before + 1)) << configured;
      ASSERT_TRUE(manual.WaitForSleepers(1));
      // A sleep adds its full length as it begins, so the finished one and the one just begun make
      // 2 * 60 = 120 s. Had the change to 1000 been picked up, this would be 1060.
      EXPECT_EQ(manual.Slept(), std::chrono::seconds(2 * expected)) << configured;
    }
    // `manual` ends with this pass, so the fixture's clock goes back in first. The block above has
    // already joined the task that was using it.
    common::SetClock(&clock);
  }
  // The duration is logged in nanoseconds: 60 s prints as 60000000000.
  EXPECT_TRUE(cap.Contains("alive signal got response, timestamp: 1800000060, duration:60000000000\n"));
}

}  // namespace
}  // namespace agent::cron
