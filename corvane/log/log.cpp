// Glogger and the process-wide entry points.
#include "corvane/log/log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/base/shared_slot.h"
#include "corvane/log/logger.h"
#include "corvane/log/repeat_limiter.h"

namespace corvane::log {
namespace {

using LoggerSlot = common::SharedSlot<Logger>;

// Never destroyed: threads may still log while the process exits.
LoggerSlot& Slot() {
  static auto* slot = new LoggerSlot();
  return *slot;
}
// Serialises InitLogger; a caller refused by a stopped logger waits on it for the new one.
std::mutex& InitMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
// Glogger's level, kept here rather than in the logger so that Enabled()
// costs one load; -1 until the first Glogger. A replaced Glogger still points
// here, but it was closed first and takes no more lines.
std::atomic<int> g_level{-1};
// Bumped after every new Glogger is published, so each thread can keep its own
// reference to the current one instead of taking the slot's lock per line.
std::atomic<uint64_t> g_generation{0};

void InitLoggerLocked(std::string dir, std::string prefix, std::string suffix, int64_t size, const std::string& level,
                      int64_t total_size = -1) {
  if (auto old = Slot().load()) old->Close();
  if (dir.empty()) dir = "log";
  if (prefix.empty()) prefix = "corvane_";
  if (suffix.empty()) suffix = ".log";
  if (size < 1) size = 50;
  auto logger = NewLogger(dir, prefix, suffix, size * 1048576, level.empty() ? "DEBUG" : level, &g_level);
  if (!logger) {
    std::printf("Init Logger fail: %s\n", logger.error().c_str());
    std::fflush(stdout);
    std::_Exit(255);
  }
  if (total_size >= 0) (*logger)->rotate_logger()->SetTotalSize(total_size * 1048576);
  Slot().store(std::move(logger).value());
  g_generation.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<Logger> EnsureLogger() {
  if (auto lg = Slot().load()) return lg;
  std::lock_guard lk(InitMu());
  if (!Slot().load()) InitLoggerLocked("log", "corvane_", ".log", 50, "DEBUG");
  return Slot().load();
}

// This thread's reference to the current Glogger. A logger replaced meanwhile
// refuses lines (it is closed first), and Output then hands them to its successor.
const std::shared_ptr<Logger>& ThreadLogger() {
  thread_local uint64_t seen = ~uint64_t{0};
  thread_local std::shared_ptr<Logger> cached;
  const uint64_t now = g_generation.load(std::memory_order_acquire);
  if (seen != now || !cached) {
    cached = EnsureLogger();
    seen = now;
  }
  return cached;
}

}  // namespace

std::shared_ptr<Logger> Glogger() { return Slot().load(); }

void InitLogger(const std::string& dir, const std::string& prefix, const std::string& suffix, int64_t size,
                const std::string& level, int64_t total_size) {
  std::lock_guard lk(InitMu());
  InitLoggerLocked(dir, prefix, suffix, size, level, total_size);
}

void InitDefaultLogger() { InitLogger("log", "corvane_", ".log", 50, "DEBUG"); }

void DiscardLines() {
  std::lock_guard lk(InitMu());
  g_level.store(kFatal + 1, std::memory_order_relaxed);
}

void SetLogLevel(const std::string& level) {
  if (!Slot().load()) {
    std::lock_guard lk(InitMu());
    if (!Slot().load()) {
      InitLoggerLocked("log", "corvane_", ".log", 50, level);
      return;
    }
  }
  Glogger()->SetOutputLevelString(level);
}

int LevelFromString(std::string_view name) {
  if (name == "DEBUG" || name == "debug") return kDebug;
  if (name == "INFO" || name == "info") return kInfo;
  if (name == "WARN" || name == "warn") return kWarn;
  if (name == "ERROR" || name == "error") return kError;
  return kInfo;
}

bool Enabled(Level level) {
  int current = g_level.load(std::memory_order_relaxed);
  if (current < 0) {
    EnsureLogger();
    current = g_level.load();
  }
  return level >= current;
}

void Output(Level level, std::string message) {
  if (level == kWarn || level == kError) {
    if (RepeatLimiter* limiter = ThreadRepeatLimiter()) {
      auto admitted = limiter->Admit(message);
      if (!admitted) return;
      message = std::move(*admitted);
    }
  }
  const std::shared_ptr<Logger>& lg = ThreadLogger();  // only this thread replaces it
  // Taken over only when accepted; a refusal leaves `message` intact.
  if (lg->OutputOwned(level, std::move(message))) return;
  // Stopped under us by InitLogger: the line belongs to its successor.
  std::lock_guard lk(InitMu());
  if (auto next = Slot().load(); next && next != lg) next->Output(level, message);
}

}  // namespace corvane::log
