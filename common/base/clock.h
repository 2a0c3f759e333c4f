// Time seam: everything that reads the wall clock or sleeps for a spec period
// goes through Clock, so tests can run a 300 s window in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace common {

using SysTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() = 0;
  // Sleeps for `d`; returns false when `st` asked to stop first.
  virtual bool SleepFor(Duration d, std::stop_token st = {}) = 0;
};

// The process clock: real time unless a test installed another one.
Clock& GetClock();
// Installs `clock` (not owned; nullptr restores the real clock).
void SetClock(Clock* clock);

inline SysTime Now() { return GetClock().Now(); }
inline bool SleepFor(Duration d, std::stop_token st = {}) { return GetClock().SleepFor(d, st); }
inline int64_t UnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}
inline int64_t UnixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count();
}

class RealClock final : public Clock {
 public:
  SysTime Now() override { return std::chrono::system_clock::now(); }
  bool SleepFor(Duration d, std::stop_token st = {}) override;
};

// A clock for tests. Now() only moves through Advance(); a sleeper wakes when
// the manual time reaches its deadline. With auto_advance set, SleepFor moves
// the time itself and returns at once, so loops run without waiting.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SysTime start = SysTime(std::chrono::seconds(1'800'000'000)), bool auto_advance = false)
      : now_(start), auto_advance_(auto_advance) {}
  SysTime Now() override;
  bool SleepFor(Duration d, std::stop_token st = {}) override;
  void Advance(Duration d);
  // Number of SleepFor calls so far, and the sum of their durations.
  int64_t Sleeps() const;
  Duration Slept() const;
  // Waits (in real time, up to 5 s) until at least n sleepers are blocked.
  bool WaitForSleepers(int n);

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  SysTime now_;
  bool auto_advance_;
  int64_t sleeps_ = 0;
  Duration slept_{0};
  int sleepers_ = 0;
};

}  // namespace common
