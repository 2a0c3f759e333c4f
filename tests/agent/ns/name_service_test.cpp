/*
 * Checks how the agent's settings turn into the short-name table and the ZooKeeper target, and how
 * names are loaded at start-up and refreshed later. The tests write their settings into one
 * process-wide config, so a value stays until something overwrites it. The last test also installs
 * a manual clock, starts the name service, changes the connect string and advances the clock, so
 * the refresh comes without a real wait.
 */
#include "agent/ns/name_service.h"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "corvane/nameservice/name_container.h"
#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace agent::ns {
namespace {

using namespace std::chrono_literals;

// Leaves zk_auth alone, so a test that sets it has to clear it again, as the credentials test
// below does.
void Configure(const std::string& zk, const std::string& transfer, const std::string& heartbeat,
               const std::string& gray) {
  agent::config::UpdateConfig([&](agent::config::GlobalConfig& cfg) {
    cfg.zk = zk;
    cfg.transfer.ns = transfer;
    cfg.heartbeat.ns = heartbeat;
    cfg.transfer.gray = gray;
  });
}

TEST(AgentNameServiceTest, GrayShortNameOnlyWhenConfigured) {
  Configure("", "/t", "/h", "");
  EXPECT_EQ(NameTable(), (corvane::nameservice::NameTable{{"transferns", "/t"}, {"heartbeatns", "/h"}}));
  Configure("", "/t", "/h", "/g");
  EXPECT_EQ(NameTable(),
            (corvane::nameservice::NameTable{{"transferns", "/t"}, {"heartbeatns", "/h"}, {"transfergray", "/g"}}));
}

TEST(AgentNameServiceTest, TheTargetCarriesTheCredentialsOfZkAuth) {
  using corvane::zookeeper::ZkAuth;
  agent::config::UpdateConfig([](agent::config::GlobalConfig& cfg) {
    cfg.zk = "127.0.0.1:2181";
    cfg.zk_auth = "digest:ops:pass:with:colons";
  });
  // Only the first colon splits scheme from credentials: digest:ops:pass:with:colons gives digest
  // and ops:pass:with:colons.
  EXPECT_EQ(ZkTarget(), corvane::zookeeper::ZkTarget("127.0.0.1:2181", ZkAuth{"digest", "ops:pass:with:colons"}));
  agent::config::UpdateConfig([](agent::config::GlobalConfig& cfg) { cfg.zk_auth = ""; });
  EXPECT_EQ(ZkTarget(), corvane::zookeeper::ZkTarget("127.0.0.1:2181"));
}

// Start-up with an empty zk goes on at once with empty lists; the refresh
// task later reads with the connect string then configured, and the service
// paths fixed at start-up.
TEST(AgentNameServiceTest, EmptyZkDoesNotBlockAndRefreshUsesTheCurrentConnectString) {
  SW_REQUIRE_ZK();
  auto zk = corvane::zookeeper::GetZkInstance(testsupport::ZkAddr());
  ASSERT_TRUE(zk) << zk.error();
  const std::string transfer = testsupport::TestPath("transfer");
  skywatch3::NameNodeContent rec;
  rec.set_ip("127.0.0.51");
  rec.set_port(7051);
  ASSERT_TRUE(zk->CreateNode(transfer + "/a", rec.SerializeAsString(), false));

  static common::ManualClock clock;  // the refresh task may outlive this test
  common::SetClock(&clock);
  std::stop_source stop;
  testsupport::LogCapture logs;
  Configure("", transfer, testsupport::TestPath("heartbeat"), "");
  // Measured on the steady clock, since the manual clock stands still and would show no delay.
  const auto start = std::chrono::steady_clock::now();
  InitNameService(stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(logs.Contains("[update_names]fetch node name error: invalid connect string"));
  EXPECT_FALSE(corvane::nameservice::GetInstance("transfergray"));
  EXPECT_TRUE(logs.Contains("shortname to zk node empty"));
  EXPECT_FALSE(corvane::nameservice::GetAllInstance("transferns"));

  // A reload changes the connect string, and the service paths with it (ignored).
  Configure(testsupport::ZkAddr(), "/elsewhere", "/elsewhere", "/elsewhere");
  // The refresh task must already be asleep on the manual clock, or the advance could pass before
  // its wait begins.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(300s);
  // The refresh runs on another thread, so its result is polled for in real time.
  EXPECT_TRUE(testsupport::WaitUntil([] { return corvane::nameservice::GetAllInstance("transferns").ok(); }, 5s));
  auto all = corvane::nameservice::GetAllInstance("transferns");
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ip, "127.0.0.51");
  EXPECT_EQ((*all)[0].port, 7051u);
  // The gray path was empty at start-up, so the name stays unknown although the reload gave it
  // one.
  EXPECT_FALSE(corvane::nameservice::GetAllInstance("transfergray"));

  stop.request_stop();
  common::SetClock(nullptr);
}

}  // namespace
}  // namespace agent::ns
