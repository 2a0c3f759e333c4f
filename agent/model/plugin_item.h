// One plugin as the heartbeat tier describes it.
#pragma once

#include <cstdint>
#include <string>

namespace agent::model {

struct PluginItem {
  int64_t Id = 0;
  int64_t Frequency = 0;   // seconds between runs
  std::string ScriptName;  // file names joined by ","; the first is run
  std::string ScriptMD5;   // their checksums, same order
  std::string MetricName;
  int64_t ReportType = 0;     // 0 numeric, 1 text, 2 run only
  int64_t ModifyTime = 0;     // carried, not used
  int64_t ScriptTimeout = 0;  // seconds; <= 0 means 30

  bool operator==(const PluginItem&) const = default;
};

}  // namespace agent::model
