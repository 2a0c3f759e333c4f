/*
 * Checks the top-process collector with a busy child shell, and the TCP state summary with
 * whatever sockets the host has. Top() is called once before the timed windows and again after
 * each half second, and each process in its result takes three values in a row. Both tests also
 * compare gauges with the values returned.
 */
#include "agent/funcs/top_metrics.h"
#include "agent/funcs/tcp_state_metrics.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "agent/stats/gauges.h"
#include "tests/support/idle_child.h"

namespace agent::funcs {
namespace {

// A busy child leads within a few half-second windows: on a loaded host
// other busy processes may outrank it in one of them.
TEST(TopCollector, ThreeValuesPerLeadingProcess) {
  testsupport::IdleChild busy({"x"}, "while :; do :; done");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)Top();
  // The tag must match in full, including the order pid, process, user. The child runs a shell
  // loop, so its process name is sh.
  const std::string busy_tag = "pid=" + std::to_string(busy.pid()) + ",process=sh,user=" + getpwuid(getuid())->pw_name;
  bool saw_busy = false;
  for (int window = 0; window < 6 && !saw_busy; ++window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto got = Top();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->empty());
    ASSERT_EQ(got->size() % 3, 0u);
    // Three values for at most five processes.
    ASSERT_LE(got->size(), 15u);
    for (size_t i = 0; i < got->size(); i += 3) {
      EXPECT_EQ((*got)[i]->Metric, "sys.host.topprocess.cpu.usage");
      EXPECT_EQ((*got)[i + 1]->Metric, "sys.host.topprocess.memory.usage");
      EXPECT_EQ((*got)[i + 2]->Metric, "sys.host.topprocess.open.file");
      EXPECT_EQ((*got)[i]->Tags, (*got)[i + 2]->Tags);
      EXPECT_GE((*got)[i + 2]->Value, 2);  // "." and ".." at least
      if ((*got)[i]->Tags == busy_tag) {
        saw_busy = true;
        EXPECT_GT((*got)[i]->Value, 10);
        EXPECT_EQ(agent::stats::GetGauge(agent::stats::GaugeId::TopProcessCpu, {"sh", std::to_string(busy.pid())}),
                  (*got)[i]->Value);
      }
    }
  }
  EXPECT_TRUE(saw_busy);
}

TEST(SocketStatSummaryMetrics, ThreeUntaggedValuesInOrder) {
  auto got = SocketStatSummaryMetrics();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 3u);
  const char* names[] = {"sys.host.tcp.establish.count", "sys.host.tcp.timewait.count", "sys.host.tcp.closewait.count"};
  const char* states[] = {"ESTAB", "TIME-WAIT", "CLOSE-WAIT"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*got)[i]->Metric, names[i]);
    EXPECT_EQ((*got)[i]->Tags, "");
    EXPECT_GE((*got)[i]->Value, 0);
    // The counts depend on the host, so only their sign and their agreement with the gauge of the
    // same state can be checked.
    EXPECT_EQ(agent::stats::GetGauge(agent::stats::GaugeId::TcpConnectionCount, {states[i]}), (*got)[i]->Value);
  }
}

}  // namespace
}  // namespace agent::funcs
