// Readings of one kind keyed by name (CPU line, block device, interface), and
// the walk that pairs two of them for a collector.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/sample_history.h"

namespace agent::toolkits::sys {

// Entries are shared between consecutive readings, so carrying one over costs
// a pointer copy.
template <typename T>
using ByName = std::map<std::string, std::shared_ptr<const T>, std::less<>>;

// Calls fn(name, newer, older) for each name of `newest` that `older` also
// has, in name order: a name without an older entry has no interval yet.
template <typename T, typename Fn>
void ForEachPaired(const ByName<T>& newest, const ByName<T>& older, Fn&& fn) {
  auto o = older.begin();
  for (const auto& [name, newer] : newest) {
    while (o != older.end() && o->first < name) ++o;
    if (o == older.end()) return;
    if (o->first == name) fn(name, *newer, *o->second);
  }
}

// The same over a snapshot; nothing until it holds two readings.
template <typename T, typename Fn>
void ForEachPaired(const common::SamplePair<ByName<T>>& pair, Fn&& fn) {
  if (pair.newest && pair.older) ForEachPaired(*pair.newest, *pair.older, fn);
}

// The next pair of per-name readings, built from a copy of the current one
// (the entries themselves are shared, not copied) and published whole.
template <typename T>
class ByNameShift {
 public:
  explicit ByNameShift(const common::SamplePair<ByName<T>>& current) {
    if (current.newest) newest_ = *current.newest;
    if (current.older) older_ = *current.older;
  }

  std::size_t size() const { return newest_.size(); }

  // Adds `reading` under a new name; under a known one it becomes the newest
  // and the newest the older when shift(newest reading) says so.
  template <typename ShiftIf>
  void Take(const std::string& name, const T& reading, ShiftIf&& shift) {
    auto it = newest_.find(name);
    if (it == newest_.end()) {
      newest_.emplace(name, std::make_shared<const T>(reading));
    } else if (shift(*it->second)) {
      older_.insert_or_assign(name, std::move(it->second));
      it->second = std::make_shared<const T>(reading);
    }
  }

  // Drops the names for which drop(name) holds.
  template <typename DropIf>
  void Drop(DropIf&& drop) {
    std::erase_if(newest_, [&](const auto& e) { return drop(e.first); });
    std::erase_if(older_, [&](const auto& e) { return drop(e.first); });
  }

  common::SamplePair<ByName<T>> Publish() && {
    return {std::make_shared<const ByName<T>>(std::move(newest_)),
            std::make_shared<const ByName<T>>(std::move(older_))};
  }

 private:
  ByName<T> newest_;
  ByName<T> older_;
};

// accessor(newer, older) over the entries named `name` of a pair; 0 when
// either reading lacks one.
template <typename T, typename R>
R PairedDelta(const common::SamplePair<ByName<T>>& pair, std::string_view name, R (*accessor)(const T&, const T&)) {
  if (!pair.newest || !pair.older) return 0;
  auto n = pair.newest->find(name);
  auto o = pair.older->find(name);
  if (n == pair.newest->end() || o == pair.older->end()) return 0;
  return accessor(*n->second, *o->second);
}

}  // namespace agent::toolkits::sys
