/*
 * Turns in-process counts into Prometheus metric families, built anew at each call with no state
 * of its own. Each send tier's counts become an ok and a failed sample in two parallel lists, one
 * for totals since start and one for the recent window. The plugin count comes from the caller,
 * the rule count from a process-wide atomic.
 */
#include "agent/stats/agent_families.h"

#include <string>
#include <tuple>

#include "agent/stats/counters.h"
#include "agent/stats/family_builder.h"
#include "agent/stats/send_tally.h"

namespace agent::stats {

std::vector<prometheus::MetricFamily> AgentStateFamilies(int64_t now, int64_t plugins) {
  using prometheus::MetricType;
  std::vector<prometheus::ClientMetric> total, recent;
  // Relies on the tiers being numbered from 0 without gaps, with kCount after the last.
  for (size_t i = 0; i < static_cast<size_t>(SendTier::kCount); ++i) {
    const auto tier = static_cast<SendTier>(i);
    const SendCounts c = SendCountsOf(tier, now);
    const std::string label = SendTierLabel(tier);
    for (const auto& [result, n, n_recent] :
         {std::tuple{"ok", c.ok_total, c.ok_recent}, std::tuple{"failed", c.failed_total, c.failed_recent}}) {
      // The label order is the same in each sample because the text exposition sorts series by
      // comparing labels position by position.
      const std::vector<prometheus::ClientMetric::Label> labels{{"result", result}, {"tier", label}};
      total.push_back(Sample(MetricType::Counter, static_cast<double>(n), labels));
      // A gauge, since this number falls as attempts leave the window, which a counter must not
      // do.
      recent.push_back(Sample(MetricType::Gauge, static_cast<double>(n_recent), labels));
    }
  }
  return {
      Family("skywatch3_agent_sends_total",
             "Send attempts to the tier since start (batches and resent files; heartbeats), by result.",
             MetricType::Counter, std::move(total)),
      Family("skywatch3_agent_sends_recent",
             "Send attempts to the tier within the last " + std::to_string(kRecentSendMinutes) + " minutes, by result.",
             MetricType::Gauge, std::move(recent)),
      Family("skywatch3_agent_plugins", "Plugins scheduled now.", MetricType::Gauge,
             {Sample(MetricType::Gauge, static_cast<double>(plugins))}),
      Family("skywatch3_agent_kernel_log_rules", "Kernel-log rules in force.", MetricType::Gauge,
             {Sample(MetricType::Gauge, static_cast<double>(KernelLogRulesLoaded.load()))}),
  };
}

}  // namespace agent::stats
