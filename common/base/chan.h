// A bounded queue with the semantics of a Go channel: Send waits while the
// queue is full; capacity 0 is a rendezvous where Send returns only after a
// receiver has taken the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace common {

template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  std::size_t Cap() const { return cap_; }
  std::size_t Len() const {
    std::lock_guard lk(mu_);
    return cap_ == 0 ? 0 : items_.size();
  }

  // Waits while full (or, for capacity 0, until a receiver took the value).
  // Returns false only when stopped before the value was handed over.
  bool Send(T value, std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    if (cap_ == 0) return SendRendezvous(std::move(value), lk, st);
    if (!Wait(lk, not_full_, st, [&] { return items_.size() < cap_; })) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  bool TrySend(T value) {
    std::unique_lock lk(mu_);
    if (cap_ == 0) {
      if (waiting_receivers_ <= items_.size()) return false;
      items_.push_back(std::move(value));
      ++sent_seq_;
      not_empty_.notify_one();
      return true;
    }
    if (items_.size() >= cap_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; empty when stopped.
  std::optional<T> Receive(std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    ++waiting_receivers_;
    not_full_.notify_all();  // a rendezvous sender may be waiting for a receiver
    bool got = Wait(lk, not_empty_, st, [&] { return !items_.empty(); });
    --waiting_receivers_;
    if (!got) return std::nullopt;
    return TakeFront();
  }

  // Waits at most `timeout`; empty when nothing arrived in time or when stopped.
  template <typename Rep, typename Period>
  std::optional<T> ReceiveFor(std::chrono::duration<Rep, Period> timeout, std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    ++waiting_receivers_;
    not_full_.notify_all();
    bool got;
    if (st.stop_possible()) {
      got = not_empty_.wait_for(lk, st, timeout, [&] { return !items_.empty(); });
    } else {
      got = not_empty_.wait_for(lk, timeout, [&] { return !items_.empty(); });
    }
    --waiting_receivers_;
    if (!got) return std::nullopt;
    return TakeFront();
  }

  std::optional<T> TryReceive() {
    std::unique_lock lk(mu_);
    if (items_.empty()) return std::nullopt;
    return TakeFront();
  }

 private:
  template <typename Pred>
  static bool Wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv, std::stop_token st, Pred pred) {
    if (st.stop_possible()) return cv.wait(lk, st, pred);
    cv.wait(lk, pred);
    return true;
  }

  bool SendRendezvous(T value, std::unique_lock<std::mutex>& lk, std::stop_token st) {
    // Hand the value over only when a receiver waits for it; then wait until taken.
    if (!Wait(lk, not_full_, st, [&] { return waiting_receivers_ > items_.size(); })) return false;
    items_.push_back(std::move(value));
    const std::uint64_t my_seq = ++sent_seq_;
    not_empty_.notify_one();
    taken_.wait(lk, [&] { return taken_seq_ >= my_seq; });
    return true;
  }

  T TakeFront() {
    T v = std::move(items_.front());
    items_.pop_front();
    if (cap_ == 0) {
      ++taken_seq_;
      taken_.notify_all();
    } else {
      not_full_.notify_one();
    }
    return v;
  }

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable_any not_full_;
  std::condition_variable_any not_empty_;
  std::condition_variable taken_;
  std::deque<T> items_;
  std::size_t waiting_receivers_ = 0;
  std::uint64_t sent_seq_ = 0;
  std::uint64_t taken_seq_ = 0;
};

}  // namespace common
