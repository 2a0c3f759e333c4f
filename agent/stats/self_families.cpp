/*
 * Builds the process families afresh from a sample the caller passes in, and keeps the metrics
 * route's own metrics in a private registry. ObserveScrape adds one answer to that registry and
 * ScrapeFamilies collects what has been added so far. The registry is created by whichever of the
 * two is called first and lasts until the process ends.
 */
#include "agent/stats/self_families.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <memory>

#include "agent/stats/family_builder.h"

namespace agent::stats {
namespace {

prometheus::MetricFamily One(const char* name, const char* help, prometheus::MetricType type, double value) {
  return Family(name, help, type, {Sample(type, value)});
}

// The registry must stay the first member: members are initialized in order, and the references
// below bind to metrics it owns.
struct ScrapeMetrics {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests = prometheus::BuildCounter()
                                                          .Name("http_requests_total")
                                                          .Help("Requests of the metrics route, by status code.")
                                                          .Register(registry);
  // Bounds are inclusive upper limits in seconds: 0.003 falls into the 0.005 bucket, and anything
  // above 1 into the implicit +Inf bucket.
  prometheus::Histogram& duration =
      prometheus::BuildHistogram()
          .Name("http_request_duration_seconds")
          .Help("Time taken to answer the metrics route, in seconds.")
          .Register(registry)
          .Add({{"handler", "prometheus"}},
               prometheus::Histogram::BucketBoundaries{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1});
  prometheus::Histogram& size = prometheus::BuildHistogram()
                                    .Name("http_response_size_bytes")
                                    .Help("Size of the metrics route's answers, in bytes, before compression.")
                                    .Register(registry)
                                    .Add({{"handler", "prometheus"}}, prometheus::Histogram::BucketBoundaries{
                                                                          1024, 4096, 16384, 65536, 262144, 1048576});
};

ScrapeMetrics& Scrapes() {
  static auto* m = new ScrapeMetrics();
  return *m;
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessFamilies(const ProcessSample& s) {
  using prometheus::MetricType;
  return {
      One("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
          s.cpu_seconds),
      One("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge, s.max_fds),
      One("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, s.open_fds),
      One("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge, s.resident_bytes),
      One("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
          s.start_time_seconds),
      One("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, s.virtual_bytes),
  };
}

void ObserveScrape(int code, double seconds, double response_bytes) {
  auto& m = Scrapes();
  // Add returns the existing counter for labels it has seen, so each distinct status code makes
  // one series and repeats increment it.
  m.requests.Add({{"code", std::to_string(code)}, {"handler", "prometheus"}}).Increment();
  m.duration.Observe(seconds);
  m.size.Observe(response_bytes);
}

// Before the first ObserveScrape the two histograms are already there with zero counts, while the
// request counter has no series yet.
std::vector<prometheus::MetricFamily> ScrapeFamilies() { return Scrapes().registry.Collect(); }

}  // namespace agent::stats
