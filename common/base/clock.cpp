/*
 * Sends time reads and sleeps through one process-wide atomic pointer, which names the real clock
 * until SetClock swaps it. The manual clock keeps its time and counters under one mutex and
 * signals a single condition variable whenever that time moves.
 */
#include "common/base/clock.h"

#include <atomic>
#include <thread>

namespace common {
namespace {
RealClock g_real_clock;
std::atomic<Clock*> g_clock{&g_real_clock};
}  // namespace

Clock& GetClock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(Clock* clock) { g_clock.store(clock ? clock : &g_real_clock, std::memory_order_release); }

bool RealClock::SleepFor(Duration d, std::stop_token st) {
  if (!st.stop_possible()) {
    std::this_thread::sleep_for(d);
    return true;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  // The predicate never holds, so wait_for gives false on timeout and on stop alike; only
  // stop_requested tells the two apart.
  return !cv.wait_for(lk, st, d, [] { return false; }) && !st.stop_requested();
}

SysTime ManualClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

bool ManualClock::SleepFor(Duration d, std::stop_token st) {
  std::unique_lock lk(mu_);
  ++sleeps_;
  slept_ += d;
  if (auto_advance_) {
    now_ += std::chrono::duration_cast<SysTime::duration>(d);
    cv_.notify_all();
    return !st.stop_requested();
  }
  // Fixed at entry, so advances add up: a 10 s sleep ends after two steps of 5 s.
  const SysTime deadline = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  ++sleepers_;
  // Wakes WaitForSleepers, which waits on this same variable.
  cv_.notify_all();
  bool reached = cv_.wait(lk, st, [&] { return now_ >= deadline; });
  --sleepers_;
  return reached;
}

void ManualClock::Advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += std::chrono::duration_cast<SysTime::duration>(d);
  cv_.notify_all();
}

int64_t ManualClock::Sleeps() const {
  std::lock_guard lk(mu_);
  return sleeps_;
}

Duration ManualClock::Slept() const {
  std::lock_guard lk(mu_);
  return slept_;
}

bool ManualClock::WaitForSleepers(int n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return sleepers_ >= n; });
}

}  // namespace common
