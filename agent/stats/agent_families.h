// The agent's own state for the metrics route, made at each scrape: sends per
// tier, plugins scheduled and kernel-log rules loaded.
#pragma once

#include <cstdint>
#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::stats {

// `now` is Unix seconds; it places the recent-sends window. `plugins`: the
// plugins scheduled now.
std::vector<prometheus::MetricFamily> AgentStateFamilies(int64_t now, int64_t plugins);

}  // namespace agent::stats
