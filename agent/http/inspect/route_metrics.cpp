#include <httplib.h>
#include <prometheus/metric_family.h>

#include <atomic>
#include <chrono>
#include <iterator>

#include "agent/cache/delivery_families.h"
#include "agent/cache/receive_data.h"
#include "agent/http/inspect/inspect_routes.h"
#include "agent/http/inspect/proc_facts.h"
#include "agent/ns/ns_families.h"
#include "agent/plugins/plugin_registry.h"
#include "agent/stats/agent_families.h"
#include "agent/stats/exposition.h"
#include "agent/stats/gauges.h"
#include "agent/stats/self_families.h"
#include "common/base/clock.h"

namespace agent::http {
namespace {

void Append(std::vector<prometheus::MetricFamily>& to, std::vector<prometheus::MetricFamily> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Size of the last answer: reserving it up front spares regrowing (and
// copying) the text while it is written.
std::atomic<size_t> last_size{0};

}  // namespace

void Metrics(const httplib::Request& /*req*/, httplib::Response& res) {
  const auto t0 = std::chrono::steady_clock::now();
  // The gauges, nearly all of the series, are written from their own store;
  // the few other families go through the registry types.
  auto families = stats::ProcessFamilies(SelfProcessSample());
  Append(families, stats::ScrapeFamilies());
  Append(families, cache::DeliveryFamilies(cache::ReceiveDataCache.get()));
  Append(families, stats::AgentStateFamilies(common::UnixSeconds(), static_cast<int64_t>(plugins::Plugins().Count())));
  Append(families, ns::NameServiceFamilies());
  std::vector<stats::DirectFamily> direct;
  stats::AppendExposedGauges(direct);
  std::string body;
  body.reserve(last_size.load(std::memory_order_relaxed) + 4096);
  stats::AppendTextExposition(body, std::move(families), std::move(direct));
  last_size.store(body.size(), std::memory_order_relaxed);
  const double size = static_cast<double>(body.size());
  // The server library compresses text answers itself when the client accepts gzip.
  res.status = 200;
  // Moved in: the library's set_content would copy the whole text.
  res.body = std::move(body);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", stats::kExpositionContentType);
  // Counted after the answer is built, so a scrape shows the ones before it.
  stats::ObserveScrape(200, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), size);
}

}  // namespace agent::http
