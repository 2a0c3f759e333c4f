#include "corvane/log/rotate_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>
#include <utility>

#include "common/base/clock.h"
#include "common/file/file.h"
#include "corvane/log/log_files.h"
#include "corvane/log/logger.h"

namespace corvane::log {
namespace {

int TodayDate() {
  time_t t = std::chrono::system_clock::to_time_t(::common::Now());
  struct tm tm {};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

int OpenLogFile(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0777);
}

}  // namespace

::common::Result<std::unique_ptr<RotateLogger>> RotateLogger::Create(std::string dir, std::string prefix,
                                                                     std::string suffix, int64_t size, int level) {
  if (dir.empty()) dir.push_back('.');
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const int date = TodayDate();
  const int64_t idx = StartIndex(dir, prefix, suffix, date, size);
  if (auto st = ::common::file::EnsureDir(dir); !st) return ::common::Status::Error(st.error());
  const std::string name = LogFileName(dir, prefix, date, idx, suffix);
  int fd = OpenLogFile(name);
  if (fd < 0) return ::common::Status::Error("open " + name + ": " + std::generic_category().message(errno));
  auto writer = std::make_unique<Logger>(fd, kStdFlag, level);
  return std::unique_ptr<RotateLogger>(new RotateLogger(std::move(dir), std::move(prefix), std::move(suffix), size,
                                                        level, idx, date, std::move(writer)));
}

RotateLogger::RotateLogger(std::string dir, std::string prefix, std::string suffix, int64_t size, int level,
                           int64_t idx, int date, std::unique_ptr<Logger> writer)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      size_(size),
      idx_(idx),
      level_(level),
      daily_openday_(DateDay(date)),
      logger_(std::move(writer)) {
  buf_.reserve(kQueueSize);
  thread_ = std::jthread([this] { Run(); });
}

RotateLogger::~RotateLogger() { Close(); }

bool RotateLogger::Hand(LogLine line) {
  std::unique_lock lk(mu_);
  if (buf_.size() >= kQueueSize && !closed_) {
    ++full_waiters_;
    not_full_.wait(lk, [&] { return buf_.size() < kQueueSize || closed_; });
    --full_waiters_;
  }
  if (closed_) return false;
  buf_.push_back(std::move(line));
  ++handed_;
  const bool wake = writer_waiting_ || buf_.size() == kGather;
  writer_waiting_ = false;  // one wake-up per sleep is enough
  lk.unlock();
  if (wake) not_empty_.notify_one();
  return true;
}

void RotateLogger::Flush() {
  std::unique_lock lk(mu_);
  const uint64_t target = handed_;
  ++flush_waiters_;
  not_empty_.notify_one();  // ends a gathering pause
  drained_.wait(lk, [&] { return written_ >= target || writer_done_; });
  --flush_waiters_;
}

void RotateLogger::Close() {
  std::lock_guard close_lk(close_mu_);
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  not_empty_.notify_one();
  not_full_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RotateLogger::SetLevel(int level) {
  std::lock_guard lk(writer_mu_);  // so a writer created by a concurrent switch gets this level too
  level_.store(level, std::memory_order_relaxed);
  logger_->SetOutputLevel(level);
}

int64_t RotateLogger::LevelStat(int level) const {
  std::lock_guard lk(writer_mu_);
  return logger_->LevelStat(level);
}

void RotateLogger::Run() {
  std::vector<LogLine> batch;
  batch.reserve(kQueueSize);
  for (;;) {
    {
      std::unique_lock lk(mu_);
      while (buf_.empty() && !closed_) {
        writer_waiting_ = true;
        not_empty_.wait(lk);
      }
      writer_waiting_ = false;
      // Let a burst gather for a moment: waking the writer for every line
      // would cost each caller a system call.
      not_empty_.wait_for(lk, kGatherPause, [&] { return closed_ || flush_waiters_ > 0 || buf_.size() >= kGather; });
      if (buf_.empty()) break;  // closed and drained
      batch.swap(buf_);
      if (full_waiters_ > 0) not_full_.notify_all();
    }
    name_checked_ = false;  // one existence check per name and batch, made after the batch was handed over
    for (LogLine& line : batch) {
      Check(++cnt_, line.date);
      if (!line.drop) logger_->Append(line.level, line.text, line.body);
    }
    logger_->WritePending();
    {
      std::lock_guard lk(mu_);
      written_ += batch.size();
    }
    drained_.notify_all();
    batch.clear();
  }
  {
    std::lock_guard lk(writer_mu_);
    logger_->Close();
  }
  {
    std::lock_guard lk(mu_);
    writer_done_ = true;
  }
  drained_.notify_all();
}

// Decides the file for line number n handed over on `date`: daily reset,
// size at every hundredth line, otherwise re-creation of a missing name
// (which is also how a new date starts its file). Failures keep the current file.
void RotateLogger::Check(uint64_t n, int date) {
  if (daily_.load(std::memory_order_relaxed) && DateDay(date) != daily_openday_) {
    idx_.store(0, std::memory_order_relaxed);
    daily_openday_ = DateDay(date);
    OpenAndSwitch(date, 0);
    return;
  }
  if (n % 100 == 0) {
    logger_->WritePending();  // the size counts every earlier line
    struct stat st {};
    if (::fstat(logger_->fd(), &st) == 0 && st.st_size >= size_) {
      const int64_t idx = idx_.load(std::memory_order_relaxed) + 1;
      idx_.store(idx, std::memory_order_relaxed);
      OpenAndSwitch(date, idx);
    }
    return;
  }
  const int64_t idx = idx_.load(std::memory_order_relaxed);
  const std::string& name = NameFor(date, idx);
  if (name_checked_) return;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 && errno == ENOENT) {
    OpenAndSwitch(date, idx);  // a failed open is tried again at the next line
    return;
  }
  name_checked_ = true;
}

void RotateLogger::OpenAndSwitch(int date, int64_t idx) {
  int fd = OpenLogFile(NameFor(date, idx));
  if (fd < 0) return;
  name_checked_ = true;
  std::lock_guard lk(writer_mu_);
  auto next = std::make_unique<Logger>(fd, kStdFlag, level_.load(std::memory_order_relaxed));
  logger_->Close();
  logger_ = std::move(next);
}

const std::string& RotateLogger::NameFor(int date, int64_t idx) {
  if (date != name_date_ || idx != name_idx_) {
    name_ = LogFileName(dir_, prefix_, date, idx, suffix_);
    name_checked_ = false;
    name_date_ = date;
    name_idx_ = idx;
  }
  return name_;
}

}  // namespace corvane::log
