/*
 * Turns the configuration into the inputs of the name service, a table of short names and a
 * ZooKeeper target, and uses them for a first fetch followed by a periodic refresh. The first
 * fetch runs on the caller's thread and the refresh on a detached one.
 */
#include "agent/ns/name_service.h"

#include <chrono>
#include <thread>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/log/repeat_limiter.h"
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

corvane::zookeeper::ZkTarget ZkTarget() {
  const auto cfg = agent::config::Config();
  // The configuration check refused a malformed zk_auth at load.
  auto auth = corvane::zookeeper::ParseZkAuth(cfg->zk_auth);
  if (!auth) return {cfg->zk};
  return {cfg->zk, std::move(auth).value()};
}

void InitNameService(std::stop_token stop) {
  const auto table = NameTable();
  // Hosts restarted together (a package upgrade) would all connect in the
  // same second.
  if (!agent::config::Config()->zk.empty() && !corvane::zookeeper::SleepStartSpread(stop)) return;
  corvane::nameservice::InitNameService(ZkTarget(), table);
  // The thread is detached and outlives this call, so it holds its own copies of the table and the
  // stop token. It sleeps before it reads, which puts the first refresh 300 s after the initial
  // fetch.
  std::thread([table, stop] {
    common::SetThreadName("ns-refresh");
    const corvane::log::TaskRepeatLimit quiet_repeats;
    while (common::SleepFor(kRefreshPeriod, stop)) {
      corvane::nameservice::InitListNameService(ZkTarget(), table);
    }
  }).detach();
}

}  // namespace agent::ns
