// Logger, the front logger: filters by level, builds each line on the
// caller's thread and hands it to its RotateLogger. That one's thread picks
// the current file and writes through a FileWriter; callers never touch the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/clock.h"
#include "common/base/result.h"
#include "corvane/log/log.h"
#include "corvane/log/rotate_logger.h"

namespace corvane::log {

// Appends "[YYYY-MM-DD HH:MM:SS.micro] " for local time `now` to `out` and
// returns the local date as yyyymmdd.
int AppendHeader(std::string& out, ::common::SysTime now);
// "[DEBUG]" ... "[FATAL]"; empty for level 0 and unknown levels.
std::string_view LevelName(int level);

class Logger {
 public:
  // Front logger over `rotate_logger`. Its level is kept in `level_cell` when
  // given (which must outlive it: Glogger's is the one Enabled() reads), else
  // in the logger itself, DEBUG until set.
  explicit Logger(std::unique_ptr<RotateLogger> rotate_logger, std::atomic<int>* level_cell = nullptr);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Filters, formats and hands over one message. False only when the logger
  // was closed and the line not taken.
  bool Output(Level level, std::string_view message);
  // Same, taking a long message over without copying it.
  bool OutputOwned(Level level, std::string&& message);
  // Whether a line of `level` would be handed over and written.
  bool Enabled(Level level) const { return level >= OutputLevel(); }

  void SetOutputLevelString(std::string_view level);
  void SetOutputLevel(int level) { level_->store(level, std::memory_order_relaxed); }
  int OutputLevel() const { return level_->load(std::memory_order_relaxed); }
  void SetDailyRotate(bool on) { rotate_logger_->SetDailyRotate(on); }
  // Writes the queued lines, closes the file and ends the writer thread.
  void Close() { rotate_logger_->Close(); }
  // Waits until every line handed over so far is on disk.
  void Flush() { rotate_logger_->Flush(); }
  // Lines of each level (0 to 5) appended to the current file.
  int64_t LevelStat(int level) const { return rotate_logger_->LevelStat(level); }
  RotateLogger* rotate_logger() const { return rotate_logger_.get(); }

 private:
  std::atomic<int> own_level_{kDebug};
  std::atomic<int>* const level_;
  const std::unique_ptr<RotateLogger> rotate_logger_;
};

// Creates a front logger over a new RotateLogger (size in bytes) with its
// level set from `level`, kept in `level_cell` when given (see Logger). Does
// not touch Glogger.
::common::Result<std::shared_ptr<Logger>> NewLogger(const std::string& dir, const std::string& prefix,
                                                    const std::string& suffix, int64_t size, std::string_view level,
                                                    std::atomic<int>* level_cell = nullptr);

}  // namespace corvane::log
