/*
 * Checks the text that the delivery metric families produce for the queue, the drops, the resend
 * directories, the back-off windows and the last successes of the tiers. Each test first sets up
 * state, through real sends, files on disk or direct stores into process-wide variables, and then
 * looks for whole lines in the exposition. The counters outlive a test, so drops are measured
 * against values read at its start.
 */
#include "agent/cache/delivery_families.h"

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>

#include <filesystem>
#include <fstream>

#include "agent/cache/receive_data.h"
#include "agent/stats/exposition.h"
#include "tests/agent/cache/cache_fixture.h"

namespace agent::cache::testing {
namespace {

class DeliveryFamiliesTest : public CacheTest {};

TEST_F(DeliveryFamiliesTest, QueueDropsBacklogAndLastSuccessPerTier) {
  const int64_t queue_drops0 = stats::QueueDroppedNum.load();
  const int64_t unstored0 = stats::UnstoredDroppedNum.load();

  // Backlog: two data files of the normal tier; a stray name and a directory do not count.
  std::filesystem::create_directories(DataDir() + "/1700000000");
  std::ofstream(DataDir() + "/1700000100") << "12345";
  // Two files of 5 and 3 bytes give the counts 2 and 8 expected below.
  std::ofstream(DataDir() + "/1700000200") << "123";
  std::ofstream(DataDir() + "/notes.txt") << "ignored";

  // A batch that fails three times with resending off is dropped; a later one succeeds.
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
  // One batch gets three attempts, so the script is used up by a and b, and c meets the fallback,
  // which succeeds.
  normal_.script = {false, false, false};
  ReceiveData data(10);
  data.appendData(Value("a"));
  data.appendData(Value("b"));
  data.sendData();
  data.appendData(Value("c"));
  data.sendData();
  // No consumer runs on this queue, so the value stays in it and the length reads 1 of 10.
  ASSERT_TRUE(data.AddData(Value("queued")));
  {
    // A queue without room: the consumer drops every value it takes.
    ReceiveData rendezvous(0);
    auto consumer = rendezvous.StoreMetricValue(0);
    // AddData still returns true: the drop happens on the consumer's side and shows in
    // QueueDroppedNum, here 2.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(rendezvous.AddData(Value("x")));
  }

  const std::string text = stats::WriteTextExposition(DeliveryFamilies(&data));
  const std::string expect[] = {
      "skywatch3_agent_queue_length 1\n",
      "skywatch3_agent_queue_capacity 10\n",
      "skywatch3_agent_resend_files{tier=\"normal\"} 2\n",
      "skywatch3_agent_resend_bytes{tier=\"normal\"} 8\n",
      "skywatch3_agent_resend_files{tier=\"gray\"} 0\n",
      "skywatch3_agent_last_send_success_timestamp_seconds{tier=\"normal\"} " +
          stats::FormatSampleValue(static_cast<double>(common::UnixSeconds())) + "\n",
      "skywatch3_agent_last_send_success_timestamp_seconds{tier=\"gray\"} " +
          stats::FormatSampleValue(static_cast<double>(stats::TransferGrayLastSuccess.load())) + "\n",
  };
  for (const std::string& line : expect) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // The two are a and b, which resend.enabled = false kept from being stored.
  EXPECT_EQ(stats::UnstoredDroppedNum.load() - unstored0, 2);
  EXPECT_EQ(stats::QueueDroppedNum.load() - queue_drops0, 2);
  EXPECT_NE(text.find("skywatch3_agent_values_dropped_total{reason=\"queue_full\"} " +
                      stats::FormatSampleValue(static_cast<double>(stats::QueueDroppedNum.load())) + "\n"),
            std::string::npos)
      << text;
}

TEST_F(DeliveryFamiliesTest, OldestResendFileBackOffEndHeartbeatAndPeriod) {
  std::filesystem::create_directories(DataDir());
  std::ofstream(DataDir() + "/1700000300") << "1";
  // Written second but with the smaller number, so the oldest file is told by its name, not by
  // when it was created.
  std::ofstream(DataDir() + "/1700000100") << "1";
  const int64_t now = common::UnixSeconds();
  // A window of 60 s opened 10 s ago on the normal tier; the gray one ended.
  NormalTier().start_sleep.store(now - 10);
  // The window ends at start + length: now - 10 + 60 = now + 50. The gray one ended at now - 70
  // and is shown as 0.
  NormalTier().sleep.store(60);
  GrayTier().start_sleep.store(now - 100);
  GrayTier().sleep.store(30);
  stats::HeartbeatLastSuccess.store(1'700'000'042);
  config::UpdateConfig([](config::GlobalConfig& c) { c.package.frequency = 0; });  // below 1: 60 in force

  const std::string text = stats::WriteTextExposition(DeliveryFamilies(nullptr));
  const std::string expect[] = {
      "skywatch3_agent_resend_oldest_timestamp_seconds{tier=\"normal\"} " + stats::FormatSampleValue(1700000100) + "\n",
      "skywatch3_agent_resend_oldest_timestamp_seconds{tier=\"gray\"} 0\n",
      "skywatch3_agent_backoff_until_timestamp_seconds{tier=\"normal\"} " +
          stats::FormatSampleValue(static_cast<double>(now + 50)) + "\n",
      "skywatch3_agent_backoff_until_timestamp_seconds{tier=\"gray\"} 0\n",
      "skywatch3_agent_last_send_success_timestamp_seconds{tier=\"heartbeat\"} " +
          stats::FormatSampleValue(1700000042) + "\n",
      "skywatch3_agent_batch_period_seconds 60\n",
  };
  for (const std::string& line : expect) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Both are process-wide, so they are put back for the tests that follow.
  ResetDeliveryState();
  stats::HeartbeatLastSuccess.store(0);
}

}  // namespace
}  // namespace agent::cache::testing
