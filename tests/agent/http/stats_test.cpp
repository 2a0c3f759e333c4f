// The statistics object: groups, keys, types and the derived entries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "agent/plugins/plugin_stats.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "tests/agent/http/http_fixture.h"

namespace agent::http {
namespace {

// These tests set the process-wide counters and plugin figures directly, then fetch the statistics
// over HTTP and compare the parsed JSON, and in places the raw text, with what was set. Key builds
// the full entry name from its short one, so lookups go group first, then Key(name). The plugin
// test also reads the metrics route and expects the same figures there. Counters outlive a test,
// so the first test puts the ones it changed back to zero.
std::string Key(const std::string& name) {
  return "skywatch3." + name + "{module=agent,type=gauge,interface=Update,protocol=grpc}";
}

TEST_F(HttpTest, StatsGroupsKeysAndTypes) {
  stats::BuiltInProcesNum = 5;
  stats::PluginProcesNum = 0;
  stats::TransferSuccessNum = 8;  // more delivered than collected: pushed values count too
  stats::TransferRetryNum = 3;
  auto client = Client(kHost);
  auto r = client.Get("/api/stats");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const auto stats = nlohmann::json::parse(r->body);

  // Groups, in byte order in the text too.
  const std::vector<std::string> groups = {"buildin", "data",      "hbsconninfo", "plugin",
                                           "proc",    "thirdpart", "transfer",    "transferconninfo"};
  // The JSON library iterates an object in key order whatever the order in the text, so this
  // comparison proves the set of groups only. The search in the raw body below proves their order.
  std::vector<std::string> seen;
  for (auto it = stats.begin(); it != stats.end(); ++it) seen.push_back(it.key());
  EXPECT_EQ(seen, groups);
  size_t last = 0;
  for (const auto& g : groups) {
    // The closing quote and brace keep "transfer" from matching "transferconninfo" and a group
    // name from matching inside an entry key. The first group stands at offset 1, after the
    // opening brace, so it passes the check against an initial 0.
    const size_t at = r->body.find("\"" + g + "\":{");
    ASSERT_NE(at, std::string::npos) << g;
    EXPECT_GT(at, last) << g;
    last = at;
  }
  EXPECT_EQ(stats["transferconninfo"].size(), 3u);
  EXPECT_EQ(stats["thirdpart"].size(), 10u);
  EXPECT_EQ(stats["data"].size(), 6u);

  const auto& data = stats["data"];
  EXPECT_EQ(data[Key("collect.total.data")], 5);
  EXPECT_EQ(data[Key("collect.success.data")], 8);
  // The number may be written as 3 or 3.0, so both JSON types pass and the value is compared as a
  // double. Collected 5 and delivered 8 lie 3 apart.
  EXPECT_TRUE(data[Key("collect.failed.data")].is_number_float() ||
              data[Key("collect.failed.data")].is_number_integer());
  EXPECT_EQ(data[Key("collect.failed.data")].get<double>(), 3.0);  // never negative
  EXPECT_EQ(data[Key("retry.request")], 3);
  EXPECT_TRUE(stats["plugin"][Key("collect.plugin.failed.num")].is_object());
  EXPECT_TRUE(stats["transferconninfo"][Key("current.grpc.transfer.connections.num")].is_object());
  EXPECT_TRUE(stats["thirdpart"][Key("thirdpart.success.data")].is_number_integer());

  const auto& proc = stats["proc"];
  EXPECT_GT(proc[Key("collect.memUsage(m)")].get<int>(), 0);
  EXPECT_GE(proc[Key("collect.taskNum")].get<int>(), 3);  // main and the two listeners at least
  EXPECT_GE(proc[Key("collect.cpuPercent")].get<double>(), 0.0);
  EXPECT_TRUE(std::regex_match(proc[Key("collect.startTime")].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  // Two decimals at most.
  const std::string cpu_key = "\"" + Key("collect.cpuPercent") + "\":";
  // The decimals are checked in the raw text because parsing loses how the number was written. The
  // pattern is anchored to the value's start and needs the comma or brace after it: "0.25,"
  // passes, "0.257," does not.
  const size_t at = r->body.find(cpu_key);
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(std::regex_search(r->body.substr(at + cpu_key.size()), std::regex(R"(^\d+(\.\d{1,2})?[,}])")));
  stats::BuiltInProcesNum = 0;
  stats::TransferSuccessNum = 0;
  stats::TransferRetryNum = 0;
}

// A plugin's run figures show in the plugin group and in its three gauges.
TEST_F(HttpTest, PluginFiguresInStatsAndMetrics) {
  model::PluginItem item;
  item.ScriptName = "figures.sh,helper.sh";
  // A start time 400 ms in the past makes a run of at least 400 ms, and the second call one of at
  // least 100 ms. The current latency must then be the later, shorter run while the maximum keeps
  // the first.
  plugins::updateLatency(common::Now() - std::chrono::milliseconds(400), item);
  plugins::updateLatency(common::Now() - std::chrono::milliseconds(100), item);
  plugins::updateFailedNum(item);
  plugins::updateFailedNum(item);
  auto client = Client(kHost);
  auto r = client.Get("/api/stats");
  ASSERT_TRUE(r);
  const auto plugin = nlohmann::json::parse(r->body)["plugin"];
  const int64_t current = plugin[Key("collect.plugin.current.latency")]["figures.sh,helper.sh"].get<int64_t>();
  const int64_t max = plugin[Key("collect.plugin.max.latency")]["figures.sh,helper.sh"].get<int64_t>();
  EXPECT_GE(current, 100);
  EXPECT_LT(current, 400);
  EXPECT_GE(max, 400);
  EXPECT_EQ(plugin[Key("collect.plugin.failed.num")]["figures.sh,helper.sh"], 2);

  auto m = client.Get("/api/metrics");
  ASSERT_TRUE(m);
  // The line feed in the pattern ends the number, so a 2 cannot match the start of 20.
  EXPECT_NE(m->body.find("sys_host_plugin_fail_num{plugin=\"figures.sh,helper.sh\"} 2\n"), std::string::npos);
  EXPECT_NE(m->body.find("sys_host_plugin_max_latency{plugin=\"figures.sh,helper.sh\"} " + std::to_string(max) + "\n"),
            std::string::npos);
  EXPECT_NE(m->body.find("sys_host_plugin_current_latency{plugin=\"figures.sh,helper.sh\"} " +
                         std::to_string(current) + "\n"),
            std::string::npos);
}

}  // namespace
}  // namespace agent::http
