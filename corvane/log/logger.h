// Logger: the front logger (filters, formats on the caller's thread, hands the
// line to its RotateLogger) and, in the same type, the file writer that the
// RotateLogger's thread appends lines to.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/result.h"
#include "corvane/log/log.h"
#include "corvane/log/rotate_logger.h"

namespace corvane::log {

// Header parts: date, time, microseconds and level name (the other bits set
// in this value have no effect).
inline constexpr int kStdFlag = 119;

// Appends "[YYYY-MM-DD HH:MM:SS.micro] " for local time `now` to `out` and
// returns the local date as yyyymmdd.
int AppendHeader(std::string& out, ::common::SysTime now);
// "[DEBUG]" ... "[FATAL]"; empty for level 0 and unknown levels.
std::string_view LevelName(int level);

class Logger;
namespace detail {
// Defined beside Glogger: records `level` for Enabled() when `logger` is Glogger.
void LevelChanged(const Logger* logger, int level);
}  // namespace detail

class Logger {
 public:
  // Front logger over `rotate_logger`; level DEBUG until set.
  Logger(std::string prefix, int flag, std::unique_ptr<RotateLogger> rotate_logger);
  // File writer over the open descriptor `fd` (owned).
  Logger(int fd, int flag, int level);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Filters, formats and hands over one message. False only when the logger
  // was closed and the line not taken.
  bool Output(Level level, std::string_view message);
  // Same, taking a long message over without copying it.
  bool OutputOwned(Level level, std::string&& message);
  // Whether a line of `level` would be handed over and written.
  bool Enabled(Level level) const { return level >= level_.load(std::memory_order_relaxed); }

  void SetOutputLevelString(std::string_view level);
  void SetOutputLevel(int level);
  int OutputLevel() const { return level_.load(std::memory_order_relaxed); }
  void SetDailyRotate(bool on);
  // Front logger: writes the queued lines, closes the file, ends the writer
  // thread. File writer: writes what is pending and closes the file.
  void Close();
  // Front logger: waits until every line handed over so far is on disk.
  void Flush();
  // Lines accepted per level (0 to 5); the front logger reports its current
  // file writer's counters.
  int64_t LevelStat(int level) const;
  RotateLogger* rotate_logger() const { return rotate_logger_.get(); }
  // Called once when InitLogger makes this logger Glogger: from then on level
  // changes also reach the copy that Enabled() reads.
  void MarkGlogger() { glogger_.store(true); }

 private:
  friend class RotateLogger;
  // File writer, on the writer thread: counters and buffering (the level
  // filter was applied at hand-over).
  void Append(int level, std::string_view line, std::string_view body = {});
  void WritePending();
  void WritePendingLocked();
  void WriteLocked(std::string_view data);
  int fd() const { return out_; }

  std::mutex mu_;  // held around each write to out_
  const std::string prefix_;
  const int flag_;
  std::atomic<int> level_{kDebug};
  int out_ = -1;
  std::string pending_;
  std::array<std::atomic<int64_t>, 6> level_stats_{};
  const bool rotate_;
  std::unique_ptr<RotateLogger> rotate_logger_;
  std::atomic<bool> glogger_{false};  // was made Glogger: level changes update Enabled()'s copy
};

// Creates a front logger over a new RotateLogger (size in bytes) with its
// level set from `level`. Does not touch Glogger.
::common::Result<std::shared_ptr<Logger>> NewLogger(const std::string& dir, const std::string& prefix,
                                                    const std::string& suffix, int64_t size, std::string_view level);

}  // namespace corvane::log
