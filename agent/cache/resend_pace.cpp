/*
 * Spaces out the batches of a resend reader and measures how long a backlog lasts. Take derives
 * the earliest start of the next batch from the size and start of the previous one, and sleeps
 * until then. BacklogSeen and BacklogGone bracket a backlog, and Delivered adds to the total in
 * between. The reader's thread drives these calls, with the state kept under mu_.
 */
#include "agent/cache/resend_pace.h"

#include <algorithm>
#include <chrono>

#include "agent/config/config.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;
namespace {

// A long wait is slept in pieces, so a reload that changes the rate applies
// to the wait under way.
constexpr auto kRecheck = std::chrono::seconds(1);

}  // namespace

bool ResendPace::Take(std::size_t n, const std::stop_token& st) {
  while (true) {
    const int64_t rate = config::Config()->resend.max_values_per_s;
    const common::SysTime now = common::Now();
    std::unique_lock lock(mu_);
    common::SysTime allowed = now;
    // A rate of zero or less means no pacing, and the first batch goes out at once. Example: after
    // a batch of 500 values at a rate of 1000 per second, the next may start 0.5 s after that one
    // started, so time spent sending counts towards the wait.
    if (rate > 0 && last_n_ > 0) {
      allowed = last_start_ + std::chrono::duration_cast<common::Duration>(
                                  std::chrono::duration<double>(static_cast<double>(last_n_) / rate));
    }
    if (allowed <= now) {
      last_start_ = now;
      last_n_ = n;
      return true;
    }
    // The lock is released before sleeping, so the other methods are not held up for the length of
    // the wait.
    lock.unlock();
    const common::Duration wait = std::min<common::Duration>(allowed - now, kRecheck);
    if (!common::SleepFor(wait, st)) return false;
  }
}

void ResendPace::Delivered(std::size_t n) {
  std::lock_guard lock(mu_);
  delivered_ += static_cast<int64_t>(n);
}

void ResendPace::BacklogSeen() {
  std::lock_guard lock(mu_);
  if (backlog_) return;
  backlog_ = true;
  backlog_start_ = common::Now();
  delivered_ = 0;
}

void ResendPace::BacklogGone(const char* tier) {
  std::lock_guard lock(mu_);
  if (!backlog_) return;
  backlog_ = false;
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(common::Now() - backlog_start_).count();
  log::INFOF("[cache][FillPointTimmer] resend backlog drained: %d values in %d s to the %s tier", delivered_, took,
             *tier ? tier : "normal");
}

void ResendPace::Reset() {
  std::lock_guard lock(mu_);
  // Clearing last_n_ is enough to lift the wait, because Take ignores last_start_ while it is 0.
  last_n_ = 0;
  backlog_ = false;
  delivered_ = 0;
}

ResendPace& PaceOf(const Tier& tier) {
  static ResendPace normal;
  static ResendPace gray;
  // Tiers are told apart by address, so pass the object GrayTier() returns; a copy of it would get
  // the normal pace.
  return &tier == &GrayTier() ? gray : normal;
}

}  // namespace agent::cache
