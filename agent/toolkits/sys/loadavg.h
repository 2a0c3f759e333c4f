// /proc/loadavg reading.
#pragma once

#include <string_view>

#include "common/base/result.h"

namespace agent::toolkits::sys {

struct Loadavg {
  double Avg1min = 0;
  double Avg5min = 0;
  double Avg15min = 0;
};

// The first three fields; a missing field fails like an unparsable one.
common::Result<Loadavg> ParseLoadAvg(std::string_view text);
common::Result<Loadavg> LoadAvg();

}  // namespace agent::toolkits::sys
