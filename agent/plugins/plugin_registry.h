// The plugins in force: items by Id and their schedulers by Id, brought in
// line with each answer of the heartbeat tier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/model/plugin_item.h"
#include "agent/plugins/plugin_scheduler.h"

namespace agent::plugins {

// Most plugins one answer may start; items beyond are left out with a WARN.
inline constexpr size_t kMaxPlugins = 1000;

class PluginRegistry {
 public:
  // `run` is handed to every scheduler (PluginRun when empty).
  explicit PluginRegistry(PluginScheduler::RunFn run = {}) : run_(std::move(run)) {}
  ~PluginRegistry();

  // A new item gets a scheduler; a changed item (any field) has its scheduler
  // stopped and replaced; an item gone from `items` is stopped. Items with a
  // Frequency <= 0 are never scheduled, and of two items with one Id the
  // first counts; each such item gets one WARN line.
  void Apply(const std::vector<model::PluginItem>& items);

  std::map<int64_t, model::PluginItem> Items() const;
  size_t Count() const;
  // The scheduler of `id`, or null.
  std::shared_ptr<PluginScheduler> SchedulerOf(int64_t id) const;

 private:
  PluginScheduler::RunFn run_;
  mutable std::mutex mu_;
  std::map<int64_t, model::PluginItem> items_;
  std::map<int64_t, std::shared_ptr<PluginScheduler>> schedulers_;
};

// The agent's registry.
PluginRegistry& Plugins();

}  // namespace agent::plugins
