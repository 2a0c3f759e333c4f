/*
 * Brings the running schedulers in line with a list of plugins. Apply first reduces the list to
 * usable items without the lock, then under it stops what is gone or changed and starts what is
 * missing. The items and schedulers maps change together under the mutex, so both hold the same
 * ids between calls.
 */
#include "agent/plugins/plugin_registry.h"

#include "corvane/log/log.h"

namespace agent::plugins {

namespace log = corvane::log;

PluginRegistry::~PluginRegistry() {
  for (auto& [id, s] : schedulers_) s->Stop();
}

void PluginRegistry::Apply(const std::vector<model::PluginItem>& items) {
  // The answer's usable items, by Id.
  std::map<int64_t, const model::PluginItem*> wanted;
  size_t over_limit = 0;
  for (const model::PluginItem& item : items) {
    if (item.Frequency <= 0) {
      log::WARNF("[plugins][Apply] plugin %d (%s) has frequency %d, not scheduled", item.Id, item.ScriptName,
                 item.Frequency);
      continue;
    }
    // Tested before the limit, so a repeat of an accepted id is reported as a repeat and not
    // counted as over the limit.
    if (wanted.count(item.Id)) {
      log::WARNF("[plugins][Apply] plugin %d (%s) repeats an id, ignored", item.Id, item.ScriptName);
      continue;
    }
    if (wanted.size() >= kMaxPlugins) {
      ++over_limit;
      continue;
    }
    // Points into `items`, which outlives the map.
    wanted[item.Id] = &item;
  }
  if (over_limit > 0) {
    log::WARNF("[plugins][Apply] %d plugins beyond the first %d left out", static_cast<int64_t>(over_limit),
               static_cast<int64_t>(kMaxPlugins));
  }

  std::lock_guard lk(mu_);
  for (auto it = items_.begin(); it != items_.end();) {
    auto w = wanted.find(it->first);
    if (w != wanted.end() && *w->second == it->second) {
      ++it;
      continue;
    }
    log::INFOF("[plugins][Apply] stop plugin %d (%s)", it->first, it->second.ScriptName);
    if (auto s = schedulers_.find(it->first); s != schedulers_.end()) {
      s->second->Stop();
      schedulers_.erase(s);
    }
    // A changed item leaves the map here, so the loop below sees its id as missing and starts it
    // with the new settings.
    it = items_.erase(it);
  }
  for (const auto& [id, item] : wanted) {
    if (items_.count(id)) continue;
    auto scheduler = std::make_shared<PluginScheduler>(*item, run_);
    if (auto st = scheduler->Schedule(); !st) {
      log::ERRORF("[plugins][Apply] start plugin %d (%s) failed: %s", id, item->ScriptName, st.error());
      // Nothing is recorded for a failed start, so the next Apply that lists the item tries again.
      continue;
    }
    log::INFOF("[plugins][Apply] start plugin %d (%s)", id, item->ScriptName);
    items_[id] = *item;
    schedulers_[id] = std::move(scheduler);
  }
}

std::map<int64_t, model::PluginItem> PluginRegistry::Items() const {
  std::lock_guard lk(mu_);
  return items_;
}

size_t PluginRegistry::Count() const {
  std::lock_guard lk(mu_);
  return items_.size();
}

std::shared_ptr<PluginScheduler> PluginRegistry::SchedulerOf(int64_t id) const {
  std::lock_guard lk(mu_);
  auto it = schedulers_.find(id);
  return it == schedulers_.end() ? nullptr : it->second;
}

PluginRegistry& Plugins() {
  static auto* registry = new PluginRegistry();  // lives as long as the process
  return *registry;
}

}  // namespace agent::plugins
