// The newest two readings of a sampler, from which collectors compute rates
// and shares over the last interval.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace common {

// Two readings, never changed once published; either may be null.
template <typename Reading>
struct SamplePair {
  std::shared_ptr<const Reading> newest;
  std::shared_ptr<const Reading> older;
};

// Keeps the pair behind a lock held only to copy or swap its two pointers.
// The sampler's rule builds the next pair outside that lock, so a reader gets
// the whole old pair or the whole new one, and figures computed from one
// snapshot all come from the same interval.
template <typename Reading, typename Fresh>
class SampleHistory {
 public:
  using Pair = SamplePair<Reading>;
  // The next pair, from the current one and what the sampler read.
  using Rule = Pair (*)(const Pair& current, Fresh fresh);

  explicit SampleHistory(Rule next) : next_(next) {}

  Pair Snapshot() const {
    std::lock_guard lk(mu_);
    return pair_;
  }
  bool Prepared() const { return Snapshot().older != nullptr; }

  void Push(Fresh fresh) {
    std::lock_guard writing(write_mu_);
    Publish(next_(Snapshot(), std::forward<Fresh>(fresh)));
  }
  void Clear() {
    std::lock_guard writing(write_mu_);
    Publish({});
  }

 private:
  // The replaced readings are released after the lock, with `next`.
  void Publish(Pair next) {
    std::lock_guard lk(mu_);
    std::swap(pair_, next);
  }

  const Rule next_;
  // Orders writers (the sampler, and Clear in tests); readers never take it.
  std::mutex write_mu_;
  mutable std::mutex mu_;
  Pair pair_;
};

}  // namespace common
