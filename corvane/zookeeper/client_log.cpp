#include "corvane/zookeeper/client_log.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace corvane::zookeeper {
namespace {

// Set when the process starts to exit: the client's threads may still log
// while our logger is being torn down, so their lines are dropped from then on.
std::atomic<bool> g_exiting{false};

// While no server answers the client repeats a pair of lines about every
// 67 ms: each distinct line reaches the log at most once per window. Never
// destroyed: the client's threads may log while the process exits.
log::RepeatLimiter& Repeats() {
  static auto* limiter = new log::RepeatLimiter(std::chrono::seconds(30), 512);
  return *limiter;
}

// More handles than the agent ever holds at once (one per connect string,
// briefly two while one is replaced).
constexpr std::size_t kSlots = 64;
std::array<std::atomic<ClientLineSink*>, kSlots> g_sinks{};
std::mutex g_slots_mu;

template <std::size_t I>
void SlotLine(const char* message) {
  ClientLogLine(message);
  if (message == nullptr) return;
  // The slot is released only after its handle is closed, so the sink
  // outlives every line its handle writes.
  if (ClientLineSink* sink = g_sinks[I].load(std::memory_order_acquire)) sink->OnClientLine(message);
}

template <std::size_t... I>
constexpr std::array<log_callback_fn, kSlots> MakeSlotCallbacks(std::index_sequence<I...>) {
  return {&SlotLine<I>...};
}
constexpr auto kSlotCallbacks = MakeSlotCallbacks(std::make_index_sequence<kSlots>());

}  // namespace

void ClientLogLine(const char* message) {
  if (g_exiting.load(std::memory_order_relaxed) || message == nullptr) return;
  // Lines look like "<time>:<pid>(<thread>):ZOO_ERROR@<func>@<line>: <text>".
  std::string_view line(message);
  const auto level_at = line.find(":ZOO_");
  if (level_at != std::string_view::npos) line.remove_prefix(level_at + 1);
  const auto text = Repeats().Admit(line);
  if (!text) return;
  if (line.rfind("ZOO_ERROR@", 0) == 0) {
    log::WARNF("[zookeeper] %s", *text);
  } else {
    log::DEBUGF("[zookeeper] %s", *text);
  }
}

void InitClientLogging() {
  // Registered on first use, after the logger came up, so it runs before the
  // logger's own teardown at exit.
  static const bool once = [] {
    std::atexit([] { g_exiting = true; });
    zoo_set_debug_level(ZOO_LOG_LEVEL_INFO);
    return true;
  }();
  (void)once;
}

log_callback_fn AcquireLogSlot(ClientLineSink* sink) {
  std::lock_guard lock(g_slots_mu);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (g_sinks[i].load(std::memory_order_relaxed) == nullptr) {
      g_sinks[i].store(sink, std::memory_order_release);
      return kSlotCallbacks[i];
    }
  }
  return nullptr;
}

void ReleaseLogSlot(log_callback_fn callback) {
  std::lock_guard lock(g_slots_mu);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (kSlotCallbacks[i] == callback) g_sinks[i].store(nullptr, std::memory_order_release);
  }
}

}  // namespace corvane::zookeeper
