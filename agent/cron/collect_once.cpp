#include "agent/cron/collect_once.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/cache/resend_line.h"
#include "agent/config/config.h"
#include "agent/cron/collect.h"
#include "agent/cron/data_history.h"
#include "agent/funcs/mappers.h"
#include "common/base/clock.h"

namespace agent::cron {
namespace {

// One reading of every sampler that needs two; with `self_timed`, the samplers
// that take both readings themselves run beside it and are returned.
std::vector<std::jthread> SampleAll(bool self_timed) {
  std::vector<std::jthread> running;
  for (const SamplerLoop& loop : BuiltinSamplerLoops()) {
    if (!loop.self_timed) {
      loop.sample();
    } else if (self_timed) {
      running.emplace_back([&loop] { loop.sample(); });
    }
  }
  for (const auto& sample : BuiltinPerSecondSamplers()) sample();
  return running;
}

// The one collector that reaches out (its reachability check GETs
// plugin.wget): a single run contacts no server, so it is left out.
bool NeedsNetwork(std::string_view name) { return name == "agent/funcs.AgentAddrResolution"; }

}  // namespace

std::size_t CollectOnce(const std::function<void(const std::string&)>& line,
                        const std::function<void(const std::string&)>& failed) {
  // One pause for all rate collectors instead of one per collector.
  {
    auto running = SampleAll(true);
    common::SleepFor(std::chrono::seconds(1));
    (void)SampleAll(false);
  }  // joins the self-timed samplers

  const int64_t ts = common::UnixSeconds();
  const std::string ip = config::Config()->ip;
  std::size_t count = 0;
  std::string text;
  for (const funcs::FuncsAndInterval& row : funcs::Mappers) {
    for (const funcs::Collector& c : row.Fs) {
      if (NeedsNetwork(c.name)) continue;
      model::CollectResult got = c.fn();
      if (!got) {
        failed(GetFunctionName(c.name, "."));
        continue;
      }
      for (const model::MetricValuePtr& v : *got) {
        model::MetricValue stamped = *v;
        stamped.Endpoint = ip;
        stamped.Timestamp = ts;
        stamped.Frequency = row.Interval;
        text.clear();
        if (!cache::AppendResendLine(&text, stamped)) continue;  // NaN or infinity
        line(text);
        ++count;
      }
    }
  }
  return count;
}

}  // namespace agent::cron
