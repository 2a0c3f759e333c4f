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
  std::ofstream(DataDir() + "/1700000200") << "123";
  std::ofstream(DataDir() + "/notes.txt") << "ignored";

  // A batch that fails three times with resending off is dropped; a later one succeeds.
  config::UpdateConfig([](config::GlobalConfig& c) { c.resend.enabled = false; });
  normal_.script = {false, false, false};
  ReceiveData data(10);
  data.appendData(Value("a"));
  data.appendData(Value("b"));
  data.sendData();
  data.appendData(Value("c"));
  data.sendData();
  ASSERT_TRUE(data.AddData(Value("queued")));
  {
    // A queue without room: the consumer drops every value it takes.
    ReceiveData rendezvous(0);
    auto consumer = rendezvous.StoreMetricValue(0);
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
  EXPECT_EQ(stats::UnstoredDroppedNum.load() - unstored0, 2);
  EXPECT_EQ(stats::QueueDroppedNum.load() - queue_drops0, 2);
  EXPECT_NE(text.find("skywatch3_agent_values_dropped_total{reason=\"queue_full\"} " +
                      stats::FormatSampleValue(static_cast<double>(stats::QueueDroppedNum.load())) + "\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace agent::cache::testing
