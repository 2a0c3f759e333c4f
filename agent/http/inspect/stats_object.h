// The statistics object of /api/stats.
#pragma once

#include <string>

namespace agent::http {

// Assembles the eight groups from the counters, the pools and the process
// facts at this moment, as JSON.
std::string setStatsuntime();

}  // namespace agent::http
