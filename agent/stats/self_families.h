// Metric families that the exposition route adds to the gauges: the process
// figures every scraper expects, and the route's own request metrics.
#pragma once

#include <string>
#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::stats {

// The agent process as the standard process metrics describe it.
struct ProcessSample {
  double cpu_seconds = 0;  // user + system time since start
  double resident_bytes = 0;
  double virtual_bytes = 0;
  double start_time_seconds = 0;  // Unix time
  double open_fds = 0;
  double max_fds = 0;  // the soft limit
};

// process_cpu_seconds_total, process_resident_memory_bytes, ... from `sample`.
std::vector<prometheus::MetricFamily> ProcessFamilies(const ProcessSample& sample);

// Records one answer of the exposition route: its status code, the time it
// took and the size of its body.
void ObserveScrape(int code, double seconds, double response_bytes);
// The request counter, duration and response-size families of the route,
// labelled handler="prometheus".
std::vector<prometheus::MetricFamily> ScrapeFamilies();

}  // namespace agent::stats
