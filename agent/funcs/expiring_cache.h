// A key-value cache whose entries expire a fixed time after their last store,
// on the process clock. Expired entries are invisible at once and removed by a
// sweep that runs, at most once per sweep interval, on the next use.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "common/base/clock.h"

namespace agent::funcs {

template <typename V>
class ExpiringCache {
 public:
  ExpiringCache(std::chrono::seconds expiry, std::chrono::seconds sweep)
      : expiry_(expiry), sweep_(sweep), next_sweep_(common::Now() + sweep) {}

  std::optional<V> Get(const std::string& key) {
    const auto now = Tick();
    auto it = items_.find(key);
    if (it == items_.end() || it->second.expires <= now) return std::nullopt;
    return it->second.value;
  }
  bool Has(const std::string& key) { return Get(key).has_value(); }

  // Stores `value`, its expiry starting now.
  void Set(const std::string& key, V value) {
    const auto now = Tick();
    items_[key] = Item{std::move(value), now + expiry_};
  }

  std::size_t StoredCount() const { return items_.size(); }

 private:
  struct Item {
    V value;
    common::SysTime expires;
  };

  common::SysTime Tick() {
    const auto now = common::Now();
    if (now >= next_sweep_) {
      std::erase_if(items_, [&](const auto& kv) { return kv.second.expires <= now; });
      next_sweep_ = now + sweep_;
    }
    return now;
  }

  std::chrono::seconds expiry_;
  std::chrono::seconds sweep_;
  common::SysTime next_sweep_;
  std::map<std::string, Item> items_;
};

}  // namespace agent::funcs
