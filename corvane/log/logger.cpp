#include "corvane/log/logger.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace corvane::log {
namespace {

// The date and time part of the header changes once a second; each thread
// keeps the last one so localtime_r runs once per second and thread.
struct SecondCache {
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

Logger::Logger(std::string prefix, int flag, std::unique_ptr<RotateLogger> rotate_logger)
    : prefix_(std::move(prefix)), flag_(flag), rotate_(true), rotate_logger_(std::move(rotate_logger)) {}

Logger::Logger(int fd, int flag, int level) : flag_(flag), level_(level), out_(fd), rotate_(false) {}

Logger::~Logger() { Close(); }

bool Logger::Output(Level level, std::string_view message) {
  if (!rotate_) return false;  // file writers are fed by their RotateLogger only
  const int current = level_.load(std::memory_order_relaxed);
  if ((level == kDebug || level == kInfo) && level < current) return true;
  LogLine line;
  line.level = level;
  // Other levels below the level still take their turn in the rotation checks;
  // the file writer's level (always this one) is applied here, at hand-over.
  line.drop = level < current;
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
  if (!rotate_) return false;
  const int current = level_.load(std::memory_order_relaxed);
  if ((level == kDebug || level == kInfo) && level < current) return true;
  LogLine line;
  line.level = level;
  line.drop = level < current;
  line.date = AppendHeader(line.text, ::common::Now());
  if (!line.drop) {
    line.text += LevelName(level);
    if (message.back() != '\n') message += '\n';
    line.body = std::move(message);
  }
  return rotate_logger_->Hand(std::move(line));
}

void Logger::SetOutputLevelString(std::string_view level) { SetOutputLevel(LevelFromString(level)); }

void Logger::SetOutputLevel(int level) {
  level_.store(level, std::memory_order_relaxed);
  if (rotate_) rotate_logger_->SetLevel(level);
  if (glogger_.load()) detail::LevelChanged(this, level);
}

void Logger::SetDailyRotate(bool on) {
  if (rotate_) rotate_logger_->SetDailyRotate(on);
}

void Logger::Close() {
  if (rotate_) {
    rotate_logger_->Close();
    return;
  }
  std::lock_guard lk(mu_);
  if (out_ < 0) return;
  WritePendingLocked();
  ::close(out_);
  out_ = -1;
}

void Logger::Flush() {
  if (rotate_) rotate_logger_->Flush();
}

int64_t Logger::LevelStat(int level) const {
  if (rotate_) return rotate_logger_->LevelStat(level);
  if (level < 0 || level >= static_cast<int>(level_stats_.size())) return 0;
  return level_stats_[level].load(std::memory_order_relaxed);
}

void Logger::Append(int level, std::string_view line, std::string_view body) {
  if (level >= 0 && level < static_cast<int>(level_stats_.size())) {
    level_stats_[level].fetch_add(1, std::memory_order_relaxed);
  }
  pending_.append(line);
  constexpr std::size_t kDirectBody = 64 * 1024;
  if (body.size() < kDirectBody) {
    pending_.append(body);
    return;
  }
  // A long body goes to the file as it stands rather than through another copy.
  std::lock_guard lk(mu_);
  WritePendingLocked();
  WriteLocked(body);
}

void Logger::WritePending() {
  std::lock_guard lk(mu_);
  WritePendingLocked();
}

void Logger::WritePendingLocked() {
  WriteLocked(pending_);
  pending_.clear();
}

void Logger::WriteLocked(std::string_view data) {
  size_t off = 0;
  while (out_ >= 0 && off < data.size()) {
    ssize_t n = ::write(out_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a failed write loses its lines
    off += static_cast<size_t>(n);
  }
}

::common::Result<std::shared_ptr<Logger>> NewLogger(const std::string& dir, const std::string& prefix,
                                                    const std::string& suffix, int64_t size, std::string_view level) {
  int lvl = LevelFromString(level);
  auto rl = RotateLogger::Create(dir, prefix, suffix, size, lvl);
  if (!rl) return ::common::Status::Error(rl.error());
  auto logger = std::make_shared<Logger>(prefix, kStdFlag, std::move(rl).value());
  logger->SetOutputLevel(lvl);
  return logger;
}

}  // namespace corvane::log
