/*
 * Keeps three maps, each guarded by its own shared mutex, and mirrors the updates in gauges
 * labelled with the script name. Writers work out the new value under the lock, keep it in a local
 * and set the gauge after the lock is released. Readers take a copy or a single value under a
 * shared lock, while noteLastRun touches a gauge and no map.
 */
#include "agent/plugins/plugin_stats.h"

#include <chrono>
#include <mutex>

#include "agent/stats/gauges.h"
#include "corvane/log/log.h"

namespace agent::plugins {

PluginStatMap PluginLatencyMap;
std::shared_mutex PluginLatencyMapLocker;
PluginStatMap PluginMaxLatencyMap;
std::shared_mutex PluginMaxLatencyLocker;
PluginStatMap PluginFailedLatencyMap;
std::shared_mutex PluginFailedLatencyLocker;

namespace {

// The returned copy is built before lk is destroyed, so no writer can change the map halfway
// through.
PluginStatMap Copy(const PluginStatMap& m, std::shared_mutex& mu) {
  std::shared_lock lk(mu);
  return m;
}

}  // namespace

void updateLatency(common::SysTime start, const model::PluginItem& item) {
  const int64_t latency = std::chrono::duration_cast<std::chrono::milliseconds>(common::Now() - start).count();
  int64_t max = 0;
  {
    // Always the current-latency lock first.
    std::unique_lock cur_lk(PluginLatencyMapLocker);
    // Held together with the first lock; code taking both in the opposite order could deadlock
    // with this.
    std::unique_lock max_lk(PluginMaxLatencyLocker);
    PluginLatencyMap[item.ScriptName] = latency;
    auto it = PluginMaxLatencyMap.find(item.ScriptName);
    // A first run is stored even at 0 ms. Runs of 120, 80 and 150 ms give maxima of 120, 120 and
    // 150.
    if (it == PluginMaxLatencyMap.end() || latency > it->second) {
      PluginMaxLatencyMap[item.ScriptName] = latency;
      max = latency;
    } else {
      max = it->second;
    }
  }
  stats::SetGauge(stats::GaugeId::PluginCurrentLatency, {item.ScriptName}, static_cast<double>(latency));
  stats::SetGauge(stats::GaugeId::PluginMaxLatency, {item.ScriptName}, static_cast<double>(max));
  corvane::log::INFOF("[scheduler][updateLatency] run plugin:%s, latency time:%d\n", item.ScriptName, latency);
}

void updateFailedNum(const model::PluginItem& item) {
  int64_t failed = 0;
  {
    std::unique_lock lk(PluginFailedLatencyLocker);
    // A script not yet in the map is inserted with 0, so its first failure counts as 1.
    failed = ++PluginFailedLatencyMap[item.ScriptName];
  }
  stats::SetGauge(stats::GaugeId::PluginFailNum, {item.ScriptName}, static_cast<double>(failed));
}

int64_t FailedRuns(const std::string& script_name) {
  std::shared_lock lk(PluginFailedLatencyLocker);
  // Uses find because operator[] could insert, which a shared lock does not permit.
  const auto it = PluginFailedLatencyMap.find(script_name);
  return it == PluginFailedLatencyMap.end() ? 0 : it->second;
}

void noteLastRun(const model::PluginItem& item, bool failed) {
  stats::SetGauge(stats::GaugeId::PluginLastRunFailed, {item.ScriptName}, failed ? 1 : 0);
}

PluginStatMap GetCurrentLatencyMap() { return Copy(PluginLatencyMap, PluginLatencyMapLocker); }
PluginStatMap GetMaxLantencyMap() { return Copy(PluginMaxLatencyMap, PluginMaxLatencyLocker); }
PluginStatMap GetFailedNumMap() { return Copy(PluginFailedLatencyMap, PluginFailedLatencyLocker); }

}  // namespace agent::plugins
