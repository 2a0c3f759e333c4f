// The supplier against an in-process heartbeat server: what it asks, and how
// each answer (or failure) lands in the registry, the watch lists and the rules.
#include "agent/cron/supplier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/config/config.h"
#include "agent/klog/klog_conf.h"
#include "agent/funcs/watch_lists.h"
#include "agent/plugins/plugin_registry.h"
#include "common/base/clock.h"
#include "corvane/nameservice/name_container.h"
#include "tests/agent/grpc/fake_servers.h"
#include "tests/support/log_capture.h"

namespace agent::cron {
namespace {

using testsupport::FakeServer;

// Apart from id, frequency and name, items are built alike. Two answers that give the same id and
// name thus differ in frequency alone, which is how the tests produce a changed plugin.
void AddItem(skywatch3::AgentPluginsResponse* r, int64_t id, int64_t frequency, const std::string& name) {
  auto* i = r->add_items();
  i->set_id(id);
  i->set_frequency(frequency);
  i->set_scriptname(name);
  i->set_scriptmd5("d41d8cd98f00b204e9800998ecf8427e");
  i->set_metricname("m." + name);
  i->set_reporttype(0);
  i->set_modifytime(1);
  i->set_scripttimeout(10);
}

skywatch3::KernelLogConfResponse Rules(const std::vector<std::string>& names) {
  skywatch3::KernelLogConfResponse r;
  for (size_t i = 0; i < names.size(); ++i) {
    auto* c = r.add_klogconfs();
    c->set_id(static_cast<int64_t>(i + 1));
    c->set_name(names[i]);
    c->set_content("rule " + names[i]);
  }
  return r;
}

// Reads the process-wide rule list, which outlives each test, so a test has to supply its own
// rules before checking it.
std::vector<std::string> RuleNames() {
  std::vector<std::string> out;
  for (const auto& c : klog::GetItems()) out.push_back(c.Name);
  return out;
}

class SupplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::nameservice::SetNameBatch("heartbeatns", {"/hbs/" + server.addr()},
                                       {{"127.0.0.1", static_cast<uint32_t>(server.port()), ""}});
    // Only these fields change; the rest of the shared config stays as it was. A conf_interval of
    // 0 selects the default.
    config::UpdateConfig([](config::GlobalConfig& c) {
      c.ip = "127.0.0.2";
      c.heartbeat.timeout = 5;
      c.heartbeat.conf_interval = 0;
    });
    common::SetClock(Still());
  }
  void TearDown() override { common::SetClock(nullptr); }
  // Time stands still, so no scheduler ever runs its plugin here. It outlives
  // the test: stopped tasks may still be leaving it.
  static common::ManualClock* Still() {
    static auto* clock = new common::ManualClock();
    return clock;
  }

  FakeServer server;
  // Its callback does nothing, so no script is started whatever the schedulers do.
  plugins::PluginRegistry registry{[](const model::PluginItem&) {}};
};

TEST_F(SupplierTest, AnswersReplaceRegistryListsAndRules) {
  skywatch3::AgentPluginsResponse answer;
  AddItem(&answer, 1, 60, "a.sh");
  AddItem(&answer, 2, 60, "b.sh");
  // A frequency of 0 keeps a plugin out of the registry, so three items sent leave two registered.
  AddItem(&answer, 3, 0, "never.sh");
  answer.add_processes("nginx");
  answer.add_processes("redis-server");
  answer.add_ports(80);
  answer.add_ports(6379);
  server.set_plugins(answer);
  server.set_rules(Rules({"Out of memory", "I/O error"}));
  supplyOnce(registry);

  auto items = registry.Items();
  // Items are keyed by plugin id, not by position, so items[1] below is the plugin with id 1. The
  // size check comes first so that a missing entry is reported here.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].ScriptName, "a.sh");
  EXPECT_EQ(items[1].MetricName, "m.a.sh");
  EXPECT_EQ(items[1].ScriptTimeout, 10);
  EXPECT_EQ(*funcs::Processes(), (funcs::ProcessList{"nginx", "redis-server"}));
  EXPECT_EQ(*funcs::Ports(), (funcs::PortList{80, 6379}));
  EXPECT_EQ(RuleNames(), (std::vector<std::string>{"Out of memory", "I/O error"}));
  EXPECT_TRUE(klog::KlogConfInited.load());

  // What was asked.
  const auto asks = server.plugin_asks();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].ip(), "127.0.0.2");
  EXPECT_EQ(asks[0].agentversion(), "2.3.2");
  EXPECT_EQ(asks[0].sessionid().size(), 36u);
  const auto rule_asks = server.rule_asks();
  ASSERT_EQ(rule_asks.size(), 1u);
  EXPECT_EQ(rule_asks[0].ip(), "127.0.0.2");
  // Exact equality holds because the fixture's clock stands still between the ask and this check.
  EXPECT_EQ(rule_asks[0].timestamp(), common::UnixSeconds());
  EXPECT_NE(rule_asks[0].sessionid(), asks[0].sessionid());

  // The next answer: 1 changed, 2 gone, lists shorter.
  auto old1 = registry.SchedulerOf(1);
  skywatch3::AgentPluginsResponse next;
  AddItem(&next, 1, 120, "a.sh");
  // A successful answer replaces the lists whole. This one names no ports, so the port list
  // becomes empty instead of keeping 80 and 6379.
  next.add_processes("nginx");
  server.set_plugins(next);
  supplyOnce(registry);
  items = registry.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[1].Frequency, 120);
  EXPECT_TRUE(old1->Stopped());
  EXPECT_EQ(*funcs::Processes(), (funcs::ProcessList{"nginx"}));
  EXPECT_TRUE(funcs::Ports()->empty());
}

TEST_F(SupplierTest, FailedCallsKeepEverything) {
  skywatch3::AgentPluginsResponse answer;
  AddItem(&answer, 7, 60, "kept.sh");
  answer.add_processes("sshd");
  answer.add_ports(22);
  server.set_plugins(answer);
  server.set_rules(Rules({"kept rule"}));
  supplyOnce(registry);
  ASSERT_EQ(registry.Items().size(), 1u);

  // The server's content is changed as well as made to fail. If anything from it were applied, the
  // registry, the lists or the rule name would differ from the first round.
  server.set_plugins({});
  server.set_rules(Rules({"other"}));
  server.set_fail(true);
  testsupport::LogCapture cap;
  supplyOnce(registry);
  EXPECT_EQ(registry.Items().size(), 1u);
  // An entry left in the registry is not enough: its scheduler must still be running too.
  EXPECT_FALSE(registry.SchedulerOf(7)->Stopped());
  EXPECT_EQ(*funcs::Processes(), (funcs::ProcessList{"sshd"}));
  EXPECT_EQ(*funcs::Ports(), (funcs::PortList{22}));
  EXPECT_EQ(RuleNames(), (std::vector<std::string>{"kept rule"}));
  EXPECT_TRUE(cap.Contains("[cron][UpdatePluginsAndConf] MinePlugins failed, plugins and watch lists kept:"));
  EXPECT_TRUE(cap.Contains("[cron][UpdatePluginsAndConf] KernelLogConf failed, rules kept:"));
}

TEST_F(SupplierTest, AsksAtOnceThenEveryConfInterval) {
  common::ManualClock clock(common::SysTime(std::chrono::seconds(1'800'000'000)), /*auto_advance=*/true);
  common::SetClock(&clock);
  for (const auto& [setting, expected] : std::vector<std::pair<int64_t, int64_t>>{{0, 300}, {-4, 300}, {45, 45}}) {
    const int64_t value = setting;  // clang 14, used by the sanitizer build, cannot capture a structured binding
    config::UpdateConfig([value](config::GlobalConfig& c) { c.heartbeat.conf_interval = value; });
    // Clock and server keep adding up over the three settings, so each pass compares growth from
    // these starting values.
    const int64_t sleeps = clock.Sleeps();
    const auto slept = clock.Slept();
    const size_t asked = server.plugin_asks().size();
    {
      std::jthread task([](std::stop_token st) { UpdatePluginsAndConf(st); });
      while (server.plugin_asks().size() < asked + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The task may get through more rounds before it stops, so the number of sleeps is not fixed.
    // Three asks need at least two sleeps between them, and the total must be an exact multiple:
    // 45 s slept three times is 135 s.
    const int64_t n = clock.Sleeps() - sleeps;
    ASSERT_GE(n, 2) << setting;
    EXPECT_EQ(clock.Slept() - slept, std::chrono::seconds(expected) * n) << setting;
  }
}

}  // namespace
}  // namespace agent::cron
