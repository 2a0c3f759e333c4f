// Sends per tier: totals since start and the five-minute window that the
// status report and the dashboard read.
#include "agent/stats/send_tally.h"

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>

#include "agent/stats/agent_families.h"
#include "agent/stats/counters.h"
#include "agent/stats/exposition.h"

namespace agent::stats {
namespace {

constexpr int64_t kT0 = 1'700'000'000 - 1'700'000'000 % 60;  // the start of a minute

TEST(SendTally, RecentWindowKeepsTheLastFiveMinutesAndTotalsKeepAll) {
  ResetSendCounts();
  CountSend(SendTier::Normal, true, kT0);           // minute 0
  CountSend(SendTier::Normal, false, kT0 + 59);     // minute 0
  CountSend(SendTier::Normal, true, kT0 + 4 * 60);  // minute 4
  CountSend(SendTier::Gray, false, kT0 + 60);       // another tier
  struct Case {
    int64_t now;
    int64_t ok_recent, failed_recent;
  };
  const Case cases[] = {
      {kT0 + 4 * 60 + 59, 2, 1},  // minutes 0-4 all inside
      {kT0 + 5 * 60, 1, 0},       // minute 0 has left the window
      {kT0 + 9 * 60, 0, 0},       // all gone
      {kT0 - 60, 0, 0},           // a clock set back sees no future minutes
  };
  for (const auto& c : cases) {
    const SendCounts n = SendCountsOf(SendTier::Normal, c.now);
    EXPECT_EQ(n.ok_recent, c.ok_recent) << c.now - kT0;
    EXPECT_EQ(n.failed_recent, c.failed_recent) << c.now - kT0;
    EXPECT_EQ(n.ok_total, 2);
    EXPECT_EQ(n.failed_total, 1);
  }
  // A slot reused five minutes later starts afresh.
  CountSend(SendTier::Normal, true, kT0 + 5 * 60);
  EXPECT_EQ(SendCountsOf(SendTier::Normal, kT0 + 5 * 60).ok_recent, 2);
  EXPECT_EQ(SendCountsOf(SendTier::Gray, kT0 + 60).failed_recent, 1);
  EXPECT_EQ(SendCountsOf(SendTier::Heartbeat, kT0).ok_total, 0);
}

TEST(SendTally, FamiliesNameEveryTierAndResult) {
  ResetSendCounts();
  CountSend(SendTier::Heartbeat, true, kT0);
  CountSend(SendTier::Heartbeat, true, kT0);
  CountSend(SendTier::Normal, false, kT0);
  KernelLogRulesLoaded.store(3);
  const std::string text = WriteTextExposition(AgentStateFamilies(kT0 + 10, 7));
  for (const char* line : {
           "skywatch3_agent_sends_total{result=\"ok\",tier=\"heartbeat\"} 2\n",
           "skywatch3_agent_sends_total{result=\"failed\",tier=\"normal\"} 1\n",
           "skywatch3_agent_sends_total{result=\"ok\",tier=\"gray\"} 0\n",
           "skywatch3_agent_sends_recent{result=\"ok\",tier=\"heartbeat\"} 2\n",
           "# TYPE skywatch3_agent_sends_total counter\n",
           "# TYPE skywatch3_agent_sends_recent gauge\n",
           "skywatch3_agent_plugins 7\n",
           "skywatch3_agent_kernel_log_rules 3\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  KernelLogRulesLoaded.store(0);
}

}  // namespace
}  // namespace agent::stats
