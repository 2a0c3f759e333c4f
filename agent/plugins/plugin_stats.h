// Per-plugin run statistics, keyed by the item's whole ScriptName: last and
// longest run in milliseconds, and failed runs. Entries live for the process.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>

#include "agent/model/plugin_item.h"
#include "common/base/clock.h"

namespace agent::plugins {

using PluginStatMap = std::map<std::string, int64_t>;

extern PluginStatMap PluginLatencyMap;
extern std::shared_mutex PluginLatencyMapLocker;
extern PluginStatMap PluginMaxLatencyMap;
extern std::shared_mutex PluginMaxLatencyLocker;
extern PluginStatMap PluginFailedLatencyMap;
extern std::shared_mutex PluginFailedLatencyLocker;

// Records the run that began at `start` as the item's last latency, raising
// its maximum; also sets the plugin latency gauges.
void updateLatency(common::SysTime start, const model::PluginItem& item);
// Counts one failed run of the item; also sets its failure gauge.
void updateFailedNum(const model::PluginItem& item);

// Failed runs of the script counted so far.
int64_t FailedRuns(const std::string& script_name);
// Sets the item's last-run gauge: 1 when the run that just ended failed.
void noteLastRun(const model::PluginItem& item, bool failed);

// Copies taken under the read locks.
PluginStatMap GetCurrentLatencyMap();
PluginStatMap GetMaxLantencyMap();
PluginStatMap GetFailedNumMap();

}  // namespace agent::plugins
