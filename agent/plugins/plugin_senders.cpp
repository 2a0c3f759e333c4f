/*
 * Holds one process-wide set of send functions that starts with placeholders returning an error,
 * so callers of the getter need not test a member for emptiness. Replacement takes no lock, so
 * senders belong in place before any thread sends.
 */
#include "agent/plugins/plugin_senders.h"

#include <utility>

namespace agent::plugins {
namespace {

common::Status NotInstalled() { return common::Status::Error("no sender installed"); }

PluginSenders& Slot() {
  static PluginSenders senders{
      [](const funcs::MetricList&, int) { return NotInstalled(); },
      [](const funcs::MetricList&) { return NotInstalled(); },
      [](const std::vector<grpc::StringMetricValue>&) { return NotInstalled(); },
  };
  return senders;
}

}  // namespace

void SetPluginSenders(PluginSenders senders) {
  PluginSenders& s = Slot();
  // An empty member leaves the current sender as it is, so a caller may replace just one.
  if (senders.update) s.update = std::move(senders.update);
  if (senders.update_gary) s.update_gary = std::move(senders.update_gary);
  if (senders.string_update) s.string_update = std::move(senders.string_update);
}

const PluginSenders& GetPluginSenders() { return Slot(); }

}  // namespace agent::plugins
