// One reading of a costly kernel table handed to every caller that can use a
// reading of that age, instead of each caller reading anew. Readings are kept
// per host root, so a fixture tree never serves the real host or the reverse.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/base/result.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

// Collection rows of the same period tick within moments of each other: a
// reading one of them took that long ago serves the others of the same tick.
inline constexpr std::chrono::milliseconds kSameTickAge{2000};

template <class T>
class RecentReading {
 public:
  using Ptr = std::shared_ptr<const T>;

  // The kept reading when it is at most `max_age` old, else a new one from
  // `read` (returning common::Result<T>), kept when it succeeds. Concurrent
  // callers that find none wait for a single new reading.
  template <class Read>
  common::Result<Ptr> Get(std::chrono::milliseconds max_age, Read&& read) {
    std::lock_guard lk(mu_);
    if (Ptr young = YoungLocked(max_age)) return young;
    const auto started = std::chrono::steady_clock::now();
    auto fresh = std::forward<Read>(read)();
    if (!fresh) return common::Status::Error(fresh.error());
    kept_ = std::make_shared<const T>(std::move(*fresh));
    root_ = common::file::HostRoot();
    taken_ = started;
    return kept_;
  }

  // The kept reading when it is at most `max_age` old; null otherwise. Never reads.
  Ptr IfRecent(std::chrono::milliseconds max_age) {
    std::lock_guard lk(mu_);
    return YoungLocked(max_age);
  }

  void Reset() {
    std::lock_guard lk(mu_);
    kept_.reset();
  }

 private:
  Ptr YoungLocked(std::chrono::milliseconds max_age) const {
    if (kept_ && root_ == common::file::HostRoot() && std::chrono::steady_clock::now() - taken_ <= max_age) return kept_;
    return nullptr;
  }

  std::mutex mu_;
  Ptr kept_;
  std::string root_;
  std::chrono::steady_clock::time_point taken_;
};

}  // namespace agent::toolkits::sys
