#include "agent/ns/name_service.h"

#include <chrono>
#include <thread>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/zookeeper/zk_conn.h"

namespace agent::ns {
namespace {
constexpr auto kRefreshPeriod = std::chrono::seconds(300);
}  // namespace

corvane::nameservice::NameTable NameTable() {
  const auto cfg = agent::config::Config();
  corvane::nameservice::NameTable table{{"transferns", cfg->transfer.ns}, {"heartbeatns", cfg->heartbeat.ns}};
  if (!cfg->transfer.gray.empty()) table["transfergray"] = cfg->transfer.gray;
  return table;
}

void InitNameService(std::stop_token stop) {
  const auto table = NameTable();
  const std::string zk = agent::config::Config()->zk;
  // Hosts restarted together (a package upgrade) would all connect in the
  // same second.
  if (!zk.empty() && !corvane::zookeeper::SleepStartSpread(stop)) return;
  corvane::nameservice::InitNameService(zk, table);
  std::thread([table, stop] {
    common::SetThreadName("ns-refresh");
    while (common::SleepFor(kRefreshPeriod, stop)) {
      corvane::nameservice::InitListNameService(agent::config::Config()->zk, table);
    }
  }).detach();
}

}  // namespace agent::ns
