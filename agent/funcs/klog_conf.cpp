/*
 * Keeps the process-wide list of kernel log configurations behind a reader-writer lock. Both
 * writers swap in a complete new list and raise the generation in the same locked section, so a
 * reader holding the lock sees the two change together. GetItems hands out a copy that stays valid
 * after the lock is released.
 */
#include "agent/funcs/klog_conf.h"

#include <mutex>

#include "corvane/log/log.h"
#include "skywatch3.pb.h"

namespace agent::funcs {

std::atomic<bool> KlogConfInited{false};

KlogConfCache& KlogConfPointer() {
  // Never deleted, so references to the cache stay valid even during static destruction.
  static auto* cache = new KlogConfCache();
  return *cache;
}

int UpdateKlogConfCache(const skywatch3::KernelLogConfResponse& response) {
  if (response.klogconfs_size() == 0) {
    corvane::log::ERRORF("[config][UpdateKlogConfCache]KernelLogConfResponse is none,SessionId: %s",
                         response.sessionid());
    // An empty response leaves the list and its generation as they were; SetKlogConfItems, in
    // contrast, accepts an empty list.
    return 0;
  }
  std::vector<KlogConf> items;
  items.reserve(static_cast<size_t>(response.klogconfs_size()));
  for (const auto& conf : response.klogconfs()) {
    items.push_back(KlogConf{conf.id(), conf.name(), conf.content(), conf.shortname()});
  }
  auto& cache = KlogConfPointer();
  std::unique_lock lock(cache.mu);
  cache.items = std::move(items);
  ++cache.generation;
  return static_cast<int>(cache.items.size());
}

void SetKlogConfItems(std::vector<KlogConf> items) {
  auto& cache = KlogConfPointer();
  std::unique_lock lock(cache.mu);
  cache.items = std::move(items);
  ++cache.generation;
}

std::vector<KlogConf> GetItems() {
  auto& cache = KlogConfPointer();
  std::shared_lock lock(cache.mu);
  return cache.items;
}

}  // namespace agent::funcs
