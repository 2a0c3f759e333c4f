#include "corvane/log/rotate_logger.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "common/file/file.h"
#include "corvane/log/log_files.h"

namespace corvane::log {
namespace {

int TodayDate() {
  time_t t = std::chrono::system_clock::to_time_t(::common::Now());
  struct tm tm {};
  localtime_r(&t, &tm);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

::common::Result<std::unique_ptr<RotateLogger>> RotateLogger::Create(std::string dir, std::string prefix,
                                                                     std::string suffix, int64_t size) {
  if (dir.empty()) dir.push_back('.');
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const int date = TodayDate();
  const int64_t idx = StartIndex(dir, prefix, suffix, date, size);
  if (auto st = ::common::file::EnsureDir(dir); !st) return ::common::Status::Error(st.error());
  auto writer = FileWriter::Open(LogFileName(dir, prefix, date, idx, suffix));
  if (!writer) return ::common::Status::Error(writer.error());
  return std::unique_ptr<RotateLogger>(new RotateLogger(std::move(dir), std::move(prefix), std::move(suffix), size, idx,
                                                        date, std::move(writer).value()));
}

RotateLogger::RotateLogger(std::string dir, std::string prefix, std::string suffix, int64_t size, int64_t idx, int date,
                           std::unique_ptr<FileWriter> writer)
    : dir_(std::move(dir)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      size_(size),
      idx_(idx),
      daily_openday_(DateDay(date)),
      writer_(std::move(writer)) {
  buf_.reserve(kQueueSize);
  thread_ = std::jthread([this] {
    common::SetThreadName("log-writer");
    Run();
  });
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

int64_t RotateLogger::LevelStat(int level) const {
  std::lock_guard lk(writer_mu_);
  return writer_->LevelStat(level);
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
      if (!line.drop) writer_->Append(line.level, line.text, line.body);
    }
    writer_->WritePending();
    {
      std::lock_guard lk(mu_);
      written_ += batch.size();
    }
    drained_.notify_all();
    batch.clear();
  }
  {
    std::lock_guard lk(writer_mu_);
    writer_->Close();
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
    const int64_t size = writer_->Size();  // counts every earlier line
    if (size >= 0 && size >= size_) {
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
  auto next = FileWriter::Open(NameFor(date, idx));
  if (!next) return;
  name_checked_ = true;
  {
    std::lock_guard lk(writer_mu_);
    writer_->Close();
    writer_ = std::move(next).value();
  }
  // The periodic clean-up alone lets a burst fill the disk between its passes.
  if (const int64_t total = total_.load(std::memory_order_relaxed); total >= 0) {
    RemoveOldestBeyond(dir_, prefix_, suffix_, name_.substr(dir_.size() + 1), total);
  }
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
