/*
 * Holds back a text already written within the window and reports how often when it is next let
 * through. A map finds a text's entry, and a list orders the texts by last sighting, so the
 * longest unseen is forgotten when the map is full; both change together under the mutex.
 * RepeatScope makes a limiter current for its thread.
 */
#include "corvane/log/repeat_limiter.h"

#include <iterator>
#include <utility>

namespace corvane::log {
namespace {

thread_local RepeatLimiter* t_limiter = nullptr;

std::string_view WithoutLineFeeds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

// At least 1, since Admit takes the list's front when full, and an empty list has none.
RepeatLimiter::RepeatLimiter(common::Duration window, std::size_t capacity)
    : window_(window), capacity_(capacity < 1 ? 1 : capacity) {}

std::optional<std::string> RepeatLimiter::Admit(std::string_view text) {
  std::string line(WithoutLineFeeds(text));
  const common::SysTime now = common::Now();
  int64_t held = 0;
  {
    std::lock_guard lock(mu_);
    auto it = seen_.find(line);
    if (it != seen_.end()) {
      order_.splice(order_.end(), order_, it->second.order);
      // Measured from the last write, not the last sighting: with a 10 s window, a text at 0, 3, 7
      // and 12 s is written, held twice, then written with a count of 2.
      if (now - it->second.written_at < window_) {
        ++it->second.held;
        return std::nullopt;
      }
      held = std::exchange(it->second.held, 0);
      it->second.written_at = now;
    } else {
      if (seen_.size() >= capacity_) {
        // Erased before the pop because the key is read from the list's front; its held count is
        // lost.
        seen_.erase(order_.front());
        order_.pop_front();
      }
      order_.push_back(line);
      seen_.emplace(line, Entry{now, 0, std::prev(order_.end())});
    }
  }
  if (held > 0) line += " (repeated " + std::to_string(held) + " times since last written)";
  return line;
}

std::size_t RepeatLimiter::Remembered() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

RepeatScope::RepeatScope(RepeatLimiter& limiter) : previous_(t_limiter) { t_limiter = &limiter; }

// Nested scopes must end in reverse order, on the thread that opened them.
RepeatScope::~RepeatScope() { t_limiter = previous_; }

RepeatLimiter* ThreadRepeatLimiter() { return t_limiter; }

}  // namespace corvane::log
