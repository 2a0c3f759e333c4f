// The agent delivering to a transfer sink it found through a real ZooKeeper:
// values and heartbeats arrive, and values stored on disk during an outage
// reach the sink once it recovers.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/integration/delivery_fixture.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WaitProcess;
using testsupport::WaitUntil;

TEST_F(Delivery, ValuesAndHeartbeatsReachTheDiscoveredSink) {
  StartSink();
  StartAgent();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto r = ReadSink(SinkOut());
        return r.values.size() >= 20 && r.heartbeat_counts.size() >= 2;
      },
      std::chrono::seconds(30)))
      << ReadFile((dir_ / "agent.err"));
  const auto r = ReadSink(SinkOut());
  EXPECT_EQ(r.token_lengths, std::set<int64_t>{10});
  EXPECT_EQ(r.heartbeat_counts[0], 1);
  EXPECT_EQ(r.heartbeat_counts[1], 2);
  EXPECT_TRUE(DirEmpty(dir_ / "resend"));

  kill(agent_, SIGTERM);
  EXPECT_EQ(WaitProcess(agent_, std::chrono::seconds(10)), 0);
  agent_ = -1;
  const auto log = AgentLog();
  EXPECT_NE(log.find("[grpc][Update] request to transfer: 127.0.0.1:"), std::string::npos);
  EXPECT_NE(log.find("[grpc][MineHeartbeatAlive] response from hbs 127.0.0.1:"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos) << "the access token reached the log";
}

TEST_F(Delivery, ValuesStoredDuringAnOutageAreResentAfterIt) {
  constexpr int kOutageSeconds = 10;  // start-up alone takes over 2 s
  StartSink({"--fail-for", std::to_string(kOutageSeconds)});
  const auto sink_start = std::chrono::steady_clock::now();
  StartAgent();

  // Lines are only ever appended to a resend file, so the union of snapshots
  // holds only values the agent stored on disk.
  std::set<ValueKey> stored;
  while (std::chrono::steady_clock::now() - sink_start < std::chrono::seconds(kOutageSeconds)) {
    const auto now = ResendLines(dir_ / "resend");
    stored.insert(now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(stored.size(), 20u) << "the outage stored too little to show anything";

  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto now = ResendLines(dir_ / "resend");
        stored.insert(now.begin(), now.end());
        if (!DirEmpty(dir_ / "resend")) return false;
        const auto got = ReadSink(SinkOut()).values;
        for (const auto& v : stored) {
          if (!got.count(v)) return false;
        }
        return true;
      },
      std::chrono::seconds(40)))
      << "resend dir empty: " << DirEmpty(dir_ / "resend");
  EXPECT_NE(AgentLog().find("[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry  2"),
            std::string::npos);
}

// The transfer tier is out for the whole first run: unreachable, or a stalled
// server that accepts and answers only after the call's deadline (so batches
// hold the batch lock and a small queue fills). Every value the first run
// collected must be on disk after the stop, in memory or not, and reach the
// server exactly once after a restart.
TEST_F(Delivery, AStopDuringAnOutageKeepsEveryValueForTheNextStart) {
  struct Case {
    int signo;
    const char* name;
    bool stalled;
    const char* package;
  };
  // Unreachable: batches of 30 fail and go to disk; the rest of a tick's
  // values wait in the batch (the timer never fires) until the stop.
  // Stalled: a queue of 20 overflows while each send waits out its deadline.
  const Case cases[] = {
      {SIGTERM, "terminated", false, R"({"size": 30, "frequency": 3600, "queuelen": 10000})"},
      {SIGINT, "interrupt", true, R"({"size": 5, "frequency": 3600, "queuelen": 20})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"resend", "log"}) {
      fs::remove_all(dir_ / d);
      fs::create_directories(dir_ / d);
    }
    fs::remove(SinkOut());
    if (c.stalled) {
      // What it records was never acknowledged in time: kept apart.
      StartSink({"--delay-ms", "3000", "--out", dir_ / "stalled.jsonl"});
      StartAgent(c.package);
    } else {
      StartAgent(c.package, "127.0.0.1:" + std::to_string(testsupport::UnusedPort()));
    }
    ASSERT_TRUE(WaitUntil([&] { return !ResendLineCounts(dir_ / "resend").empty(); }, std::chrono::seconds(30)))
        << ReadFile(dir_ / "agent.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (c.stalled) {
      EXPECT_NE(AgentLog().find("receiveQueue len exceed! "), std::string::npos) << "the queue never overflowed";
    }
    const auto stop_at = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(agent_, c.signo), 0);
    EXPECT_EQ(WaitProcess(agent_, kStopBound), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stop_at, kStopBound);
    agent_ = -1;
    const int64_t first_run_end = time(nullptr);
    EXPECT_NE(ReadFile(dir_ / "agent.err").find(std::string("[main] stop begin.Signal: ") + c.name), std::string::npos);

    std::smatch m;
    const std::string log = AgentLog();
    ASSERT_TRUE(std::regex_search(
        log, m, std::regex(R"(\[main\]\[stop\] (\d+) values collected since start; (\d+) still in memory written)")))
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    const int collected = std::stoi(m[1]);
    EXPECT_GT(std::stoi(m[2]), 0) << "nothing was left in memory: the stop wrote nothing";
    const auto stored = ResendLineCounts(dir_ / "resend");
    int stored_total = 0;
    for (const auto& [key, n] : stored) stored_total += n;
    ASSERT_EQ(stored_total, collected);

    if (sink_ > 0) {
      kill(sink_, SIGTERM);
      WaitProcess(sink_, std::chrono::seconds(5));
      sink_ = -1;
    }
    std::map<ValueKey, int> first_run;
    ASSERT_NO_FATAL_FAILURE(RedeliverUpTo(first_run_end, first_run));
    EXPECT_EQ(first_run, stored);
  }
}

// Killed with SIGKILL while small batches go to the resend files every tick
// (the transfer tier is unreachable), then started again with the tier back:
// every whole line the first run left on disk arrives exactly once, and the
// first run's memory stayed flat while the outage lasted.
TEST_F(Delivery, AKillWhileTheResendFilesAreWrittenLosesNoWholeLine) {
  StartAgent(R"({"size": 3, "frequency": 1, "queuelen": 10000})",
             "127.0.0.1:" + std::to_string(testsupport::UnusedPort()));
  ASSERT_TRUE(WaitUntil([&] { return !ResendLineCounts(dir_ / "resend").empty(); }, std::chrono::seconds(30)))
      << ReadFile(dir_ / "agent.err");
  const int64_t rss_early = RssKiB(agent_);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const int64_t rss_late = RssKiB(agent_);
  ASSERT_EQ(kill(agent_, SIGKILL), 0);
  WaitProcess(agent_, std::chrono::seconds(5));
  agent_ = -1;
  const int64_t killed_at = time(nullptr);
  EXPECT_GT(rss_early, 0);
  // AddressSanitizer holds freed memory in its quarantine: the bound says
  // nothing about the agent there.
  if (!kAddressSanitizer) {
    EXPECT_LT(rss_late - rss_early, 32 * 1024) << "memory grew by " << rss_late - rss_early << " KiB in 4 s of outage";
  }
  const auto stored = ResendLineCounts(dir_ / "resend");
  ASSERT_FALSE(stored.empty());
  // Values of the second run carry later seconds than any of the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  std::map<ValueKey, int> first_run;
  ASSERT_NO_FATAL_FAILURE(RedeliverUpTo(killed_at, first_run));
  EXPECT_EQ(first_run, stored);
}

}  // namespace
