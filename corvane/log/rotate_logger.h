// The file set behind one front logger: a bounded queue of finished lines and
// one writer thread that, line by line, decides which file is current (size,
// date, existence) and appends the line to that file's FileWriter. Callers
// never touch the disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/result.h"
#include "corvane/log/file_writer.h"

namespace corvane::log {

// One finished line (header, level name, message, line feed).
struct LogLine {
  int level = 0;
  int date = 0;  // local yyyymmdd at hand-over: the file name the line is checked against
  // Below the front logger's level at hand-over (a level other than DEBUG and
  // INFO): it takes its turn in the rotation checks but is neither counted
  // nor written, and `text` holds only the header.
  bool drop = false;
  std::string text;
  std::string body;  // a long message handed over whole, written after `text`
};

class RotateLogger {
 public:
  static constexpr std::size_t kQueueSize = 1000;
  // The writer waits up to kGatherPause after the first line of a burst, or
  // until kGather lines are queued, before it writes them.
  static constexpr std::size_t kGather = 256;
  static constexpr std::chrono::milliseconds kGatherPause{1};

  // Opens the starting file under `dir` (created with its parents) and starts
  // the writer thread. `size` is the per-file limit in bytes.
  static ::common::Result<std::unique_ptr<RotateLogger>> Create(std::string dir, std::string prefix, std::string suffix,
                                                                int64_t size);
  ~RotateLogger();
  RotateLogger(const RotateLogger&) = delete;
  RotateLogger& operator=(const RotateLogger&) = delete;

  // Queues a line, waiting while the queue is full. False once closed.
  bool Hand(LogLine line);
  // Waits until every line handed over so far is written.
  void Flush();
  // Writes what is queued, closes the current file and ends the writer thread.
  void Close();

  void SetDailyRotate(bool on) { daily_.store(on, std::memory_order_relaxed); }
  // Bytes the files left behind by rotation may take together; after each
  // switch the oldest go until the rest fit. Negative (the default): no bound.
  void SetTotalSize(int64_t bytes) { total_.store(bytes, std::memory_order_relaxed); }
  // Lines appended per level to the current file; a switch starts again at 0.
  int64_t LevelStat(int level) const;
  int64_t Index() const { return idx_.load(std::memory_order_relaxed); }
  const std::string& Dir() const { return dir_; }

 private:
  RotateLogger(std::string dir, std::string prefix, std::string suffix, int64_t size, int64_t idx, int date,
               std::unique_ptr<FileWriter> writer);
  void Run();
  void Check(uint64_t n, int date);
  void OpenAndSwitch(int date, int64_t idx);
  const std::string& NameFor(int date, int64_t idx);

  const std::string dir_;
  const std::string prefix_;
  const std::string suffix_;
  const int64_t size_;
  std::atomic<int64_t> idx_;
  std::atomic<bool> daily_{false};
  std::atomic<int64_t> total_{-1};

  // Writer thread only.
  uint64_t cnt_ = 0;
  int daily_openday_;
  std::string name_;  // cached NameFor result
  int name_date_ = -1;
  int64_t name_idx_ = -1;
  bool name_checked_ = false;  // name_ was seen to exist (or created) during the current batch

  // The current file; replaced by the writer thread under writer_mu_, so
  // LevelStat may read it from other threads.
  mutable std::mutex writer_mu_;
  std::unique_ptr<FileWriter> writer_;

  std::mutex mu_;  // guards the queue and the counters below
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::condition_variable drained_;
  std::vector<LogLine> buf_;
  bool closed_ = false;
  bool writer_waiting_ = false;
  bool writer_done_ = false;
  int full_waiters_ = 0;
  int flush_waiters_ = 0;
  uint64_t handed_ = 0;
  uint64_t written_ = 0;

  std::mutex close_mu_;
  std::jthread thread_;  // last member: starts once everything above exists
};

}  // namespace corvane::log
