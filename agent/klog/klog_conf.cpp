/*
 * Keeps the current kernel-log rules in a process-wide cache. Both setters clean the short names
 * first, then swap in the whole list and raise the generation under the exclusive lock. Readers
 * get a copy through GetItems, so they never see a half-replaced list.
 */
#include "agent/klog/klog_conf.h"

#include <mutex>

#include "agent/stats/counters.h"
#include "common/json/encode.h"
#include "corvane/log/log.h"
#include "skywatch3.pb.h"

namespace agent::klog {

namespace {

// ShortName becomes the tag "type=<ShortName>": a ',' or '=' in it would add
// or split tags, and a space or control character breaks the value's text.
std::string TagSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the u < 0x20 test; the
    // cast keeps UTF-8 text intact. For example, "a=b,c" becomes "a_b_c".
    const auto u = static_cast<unsigned char>(c);
    if (c == ',' || c == '=' || c == ' ' || u < 0x20 || u == 0x7f) c = '_';
  }
  return out;
}

void MakeShortNamesTagSafe(std::vector<KlogConf>& items) {
  for (KlogConf& rule : items) {
    std::string safe = TagSafe(rule.ShortName);
    if (safe == rule.ShortName) continue;
    // The original name may hold control characters, so it is logged in JSON-encoded form.
    corvane::log::WARNF("[config][UpdateKlogConfCache] rule %d short name %s reported as %s", rule.Id,
                        common::json::EncodeString(rule.ShortName), safe);
    rule.ShortName = std::move(safe);
  }
}

}  // namespace

std::atomic<bool> KlogConfInited{false};

// Allocated once and never freed, so threads still running at process exit can use it.
KlogConfCache& KlogConfPointer() {
  static auto* cache = new KlogConfCache();
  return *cache;
}

// Returns the number of rules now cached. An empty response returns 0 and leaves the previous
// rules and generation as they were.
int UpdateKlogConfCache(const skywatch3::KernelLogConfResponse& response) {
  if (response.klogconfs_size() == 0) {
    corvane::log::ERRORF("[config][UpdateKlogConfCache]KernelLogConfResponse is none,SessionId: %s",
                         response.sessionid());
    return 0;
  }
  std::vector<KlogConf> items;
  items.reserve(static_cast<size_t>(response.klogconfs_size()));
  for (const auto& conf : response.klogconfs()) {
    items.push_back(KlogConf{conf.id(), conf.name(), conf.content(), conf.shortname()});
  }
  MakeShortNamesTagSafe(items);
  auto& cache = KlogConfPointer();
  std::unique_lock lock(cache.mu);
  cache.items = std::move(items);
  ++cache.generation;
  stats::KernelLogRulesLoaded.store(static_cast<int64_t>(cache.items.size()));
  return static_cast<int>(cache.items.size());
}

void SetKlogConfItems(std::vector<KlogConf> items) {
  MakeShortNamesTagSafe(items);
  auto& cache = KlogConfPointer();
  std::unique_lock lock(cache.mu);
  cache.items = std::move(items);
  ++cache.generation;
  stats::KernelLogRulesLoaded.store(static_cast<int64_t>(cache.items.size()));
}

std::vector<KlogConf> GetItems() {
  auto& cache = KlogConfPointer();
  std::shared_lock lock(cache.mu);
  // The copy is made before the lock is released, so callers can iterate it while an update
  // replaces the cache.
  return cache.items;
}

}  // namespace agent::klog
