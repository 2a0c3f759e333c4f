// Holding back repeated log lines. A line that a periodic task (or a chatty
// library) writes unchanged again and again is let through the first time,
// then at most once per window, carrying how often it was held back since it
// was last written; a different text is a different line and passes at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/base/clock.h"

namespace corvane::log {

// The window of the periodic tasks' WARN and ERROR lines.
inline constexpr std::chrono::minutes kTaskRepeatWindow{10};

class RepeatLimiter {
 public:
  // Remembers at most `capacity` texts; past that the one seen longest ago is
  // forgotten (its held-back count with it), so texts that carry changing
  // numbers cannot grow the table.
  explicit RepeatLimiter(common::Duration window, std::size_t capacity = 128);

  // The line to write now for `text` (trailing line feeds ignored), with
  // " (repeated N times since last written)" when repeats were held back; nothing
  // when this one is held back. Reads the clock seam. Safe from any thread.
  std::optional<std::string> Admit(std::string_view text);

  std::size_t Remembered() const;

 private:
  struct Entry {
    common::SysTime written_at;
    int64_t held = 0;
    std::list<std::string>::iterator order;
  };

  const common::Duration window_;
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> seen_;
  std::list<std::string> order_;  // least recently seen first
};

// While alive, the WARN and ERROR lines this thread writes pass through
// `limiter` (DEBUG and INFO lines are never held back). Scopes nest; the inner
// one applies.
class RepeatScope {
 public:
  explicit RepeatScope(RepeatLimiter& limiter);
  ~RepeatScope();
  RepeatScope(const RepeatScope&) = delete;
  RepeatScope& operator=(const RepeatScope&) = delete;

 private:
  RepeatLimiter* const previous_;
};

// The one line a periodic task's loop holds for its life: its own limiter
// with the task window, installed on its thread.
class TaskRepeatLimit {
 public:
  TaskRepeatLimit() : limiter_(kTaskRepeatWindow), scope_(limiter_) {}

 private:
  RepeatLimiter limiter_;
  RepeatScope scope_;
};

// The limiter installed on this thread, or nullptr.
RepeatLimiter* ThreadRepeatLimiter();

}  // namespace corvane::log
