/*
 * Turns a level and a message into a LogLine on the calling thread and passes it to the
 * RotateLogger, whose answer becomes the return value. Output copies the message into the line's
 * text; OutputOwned does so for short messages and moves long ones into the line's body. The level
 * sits behind a pointer, so it can be shared with code outside the logger.
 */
#include "corvane/log/logger.h"

#include <fmt/format.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

namespace corvane::log {
namespace {

// The date and time part of the header changes once a second; each thread
// keeps the last one so localtime_r runs once per second and thread.
struct SecondCache {
  // No real time gives this second, so a thread's first header fills the cache.
  int64_t sec = INT64_MIN;
  int date = 0;
  int len = 0;
  char text[48];
};
thread_local SecondCache t_second;

}  // namespace

int AppendHeader(std::string& out, ::common::SysTime now) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  int64_t sec = us / 1000000;
  int64_t micro = us % 1000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 microsecond becomes
  // second -1 and micro 999999.
  if (micro < 0) {
    micro += 1000000;
    --sec;
  }
  SecondCache& c = t_second;
  if (c.sec != sec) {
    time_t t = static_cast<time_t>(sec);
    struct tm tm {};
    localtime_r(&t, &tm);
    int year = tm.tm_year + 1900;
    c.len = std::snprintf(c.text, sizeof(c.text), "[%d-%02d-%02d %02d:%02d:%02d.", year, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    // 7 March 2025 becomes 20250307, cached with the text so that both describe the same second.
    c.date = year * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    c.sec = sec;
  }
  out.append(c.text, static_cast<size_t>(c.len));
  fmt::format_to(std::back_inserter(out), "{}] ", micro);
  return c.date;
}

std::string_view LevelName(int level) {
  static constexpr std::string_view kNames[] = {"", "[DEBUG]", "[INFO]", "[WARN]", "[ERROR]", "[PANIC]", "[FATAL]"};
  if (level < 0 || level > 6) return "";
  return kNames[level];
}

Logger::Logger(std::unique_ptr<RotateLogger> rotate_logger, std::atomic<int>* level_cell)
    : level_(level_cell ? level_cell : &own_level_), rotate_logger_(std::move(rotate_logger)) {}

Logger::~Logger() { Close(); }

bool Logger::Output(Level level, std::string_view message) {
  const int current = OutputLevel();
  // True although nothing is written: false means a closed logger, and the caller would then offer
  // the line to the next one.
  if ((level == kDebug || level == kInfo) && level < current) return true;
  LogLine line;
  line.level = level;
  // Other levels below the level still take their turn in the rotation checks.
  line.drop = level < current;
  // Room for a 29-character header, a level name of at most 7 and a line feed, 37 in all, so
  // appending the message need not reallocate.
  line.text.reserve(40 + message.size());
  line.date = AppendHeader(line.text, ::common::Now());
  if (line.drop) return rotate_logger_->Hand(std::move(line));
  line.text += LevelName(level);
  line.text += message;
  if (message.empty() || message.back() != '\n') line.text += '\n';
  return rotate_logger_->Hand(std::move(line));
}

bool Logger::OutputOwned(Level level, std::string&& message) {
  // Short lines are cheaper as one string; long ones (request bodies of
  // hundreds of kilobytes) would otherwise be copied once more here.
  constexpr std::size_t kOwnedBodyMin = 4096;
  if (message.size() < kOwnedBodyMin) return Output(level, std::string_view(message));
  const int current = OutputLevel();
  if ((level == kDebug || level == kInfo) && level < current) return true;
  LogLine line;
  line.level = level;
  line.drop = level < current;
  line.date = AppendHeader(line.text, ::common::Now());
  if (!line.drop) {
    line.text += LevelName(level);
    // The message has at least 4096 bytes here, so back() has a character to read.
    if (message.back() != '\n') message += '\n';
    line.body = std::move(message);
  }
  return rotate_logger_->Hand(std::move(line));
}

void Logger::SetOutputLevelString(std::string_view level) { SetOutputLevel(LevelFromString(level)); }

::common::Result<std::shared_ptr<Logger>> NewLogger(const std::string& dir, const std::string& prefix,
                                                    const std::string& suffix, int64_t size, std::string_view level,
                                                    std::atomic<int>* level_cell) {
  auto rl = RotateLogger::Create(dir, prefix, suffix, size);
  if (!rl) return ::common::Status::Error(rl.error());
  auto logger = std::make_shared<Logger>(std::move(rl).value(), level_cell);
  // Set only after the RotateLogger was created, so a failure above leaves a shared level cell as
  // it was.
  logger->SetOutputLevelString(level);
  return logger;
}

}  // namespace corvane::log
