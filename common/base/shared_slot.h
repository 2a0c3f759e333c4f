// A shared_ptr published whole: readers get the old or the new object, never
// a mixture. A plain lock rather than std::atomic<std::shared_ptr>: the
// latter's load in libstdc++ 12 releases its internal lock with relaxed order,
// which is a data race under the thread sanitizer.
#pragma once

#include <memory>
#include <mutex>

namespace common {

template <typename T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}

  std::shared_ptr<T> load() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  // The old object is released with the parameter, after the lock.
  void store(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    value_.swap(value);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace common
