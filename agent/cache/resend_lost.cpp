/*
 * Adds up lost values per directory and decides who writes the line: the caller that reports the
 * loss, a later caller, or a background thread. ReportLost writes at once when the directory's
 * last line is old enough, and otherwise leaves the count pending and wakes the thread, which it
 * starts on the first such occasion. The counts live in one shared Reports object under its mutex,
 * and Write is the one place that clears them.
 */
#include "agent/cache/resend_lost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace {
namespace log = corvane::log;

constexpr int64_t kReportEvery = 60;
// How often pending counts are looked at; whether one is due is judged on
// the clock seam.
constexpr std::chrono::seconds kPoll{1};

struct Pending {
  int64_t logged_at = 0;
  int64_t lost = 0;
  std::string what;  // the latest error
};

// pending_dirs is the number of entries in by_dir whose lost count is above zero. any_pending
// mirrors whether it is above zero, so that ReportLostResumed can return without the lock after an
// ordinary successful write.
struct Reports {
  std::mutex mu;
  std::condition_variable wake;
  std::map<std::string, Pending> by_dir;
  int pending_dirs = 0;
  std::atomic<bool> any_pending{false};
  bool timer_started = false;
};

// Never destroyed: the timer thread may still run while the process exits.
Reports& State() {
  static auto* r = new Reports();
  return *r;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Under State().mu.
void Write(Reports& r, Pending& p, int64_t now) {
  log::ERRORF("%s (%d values lost)\n", p.what, p.lost);
  p.logged_at = now;
  p.lost = 0;
  r.any_pending.store(--r.pending_dirs > 0, std::memory_order_relaxed);
}

void TimerLoop() {
  common::SetThreadName("resend-lost");
  Reports& r = State();
  std::unique_lock lk(r.mu);
  for (;;) {
    // With nothing pending the thread sleeps without a timeout. A spurious wake-up is harmless,
    // since the loop tests pending_dirs again.
    if (r.pending_dirs == 0) {
      r.wake.wait(lk);
      continue;
    }
    r.wake.wait_for(lk, kPoll);
    const int64_t now = common::UnixSeconds();
    for (auto& [dir, p] : r.by_dir) {
      if (p.lost > 0 && now - p.logged_at >= kReportEvery) Write(r, p, now);
    }
  }
}

}  // namespace

void ReportLost(const std::string& path, std::size_t count, const std::string& what) {
  Reports& r = State();
  const int64_t now = common::UnixSeconds();
  std::lock_guard lk(r.mu);
  Pending& p = r.by_dir[DirOf(path)];
  if (p.lost == 0) {
    ++r.pending_dirs;
    r.any_pending.store(true, std::memory_order_relaxed);
  }
  p.lost += static_cast<int64_t>(count);
  p.what = what;
  // A logged_at of 0 means the directory has had no line yet. Example: 10 values lost at second
  // 1000 are written at once; 5 more at 1020 and 7 at 1040 stay pending, and the timer writes 12
  // at about 1060 with the later error text.
  if (p.logged_at == 0 || now - p.logged_at >= kReportEvery) {
    Write(r, p, now);
    return;
  }
  if (!r.timer_started) {
    r.timer_started = true;
    std::thread(TimerLoop).detach();
  }
  r.wake.notify_one();
}

void ReportLostResumed(const std::string& path) {
  Reports& r = State();
  if (!r.any_pending.load(std::memory_order_relaxed)) return;
  std::lock_guard lk(r.mu);
  const auto it = r.by_dir.find(DirOf(path));
  if (it != r.by_dir.end() && it->second.lost > 0) Write(r, it->second, common::UnixSeconds());
}

void FlushLostReport() {
  Reports& r = State();
  std::lock_guard lk(r.mu);
  const int64_t now = common::UnixSeconds();
  for (auto& [dir, p] : r.by_dir) {
    if (p.lost > 0) Write(r, p, now);
  }
}

}  // namespace agent::cache
