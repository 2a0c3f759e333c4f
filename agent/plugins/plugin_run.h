// One run of a plugin: scripts checked (and downloaded), the first one run
// under its time limit, its output decoded and sent with the success marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/model/metric_value.h"
#include "agent/model/string_metric_value.h"
#include "agent/model/plugin_item.h"
#include "common/base/result.h"

namespace agent::plugins {

// Captured output beyond these ends the run: the script's group is killed.
inline constexpr size_t kMaxStdoutBytes = 16u << 20;
inline constexpr size_t kMaxStderrBytes = 1u << 20;

void PluginRun(const model::PluginItem& item);

// The marker "sys.host.plugin.timeout": 1 after a good numeric run, 0 after a
// run killed at its limit.
model::MetricValuePtr generatePluginTimeoutPoint(double value, const model::PluginItem& item, int64_t timestamp);
// Sends the marker with value 0 to the normal tier at once.
void sendTimeoutPoint(const model::PluginItem& item);

// Decoders of a script's standard output: a JSON list of values, letter case
// of member names ignored. `decoded` (numeric only) receives the number of
// list entries even when an entry then fails to decode.
common::Result<model::MetricList> DecodeNumericValues(std::string_view out, int64_t* decoded);
common::Result<std::vector<model::StringMetricValue>> DecodeTextValues(std::string_view out);

}  // namespace agent::plugins
