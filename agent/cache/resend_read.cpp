/*
 * Reads the closed files of a resend directory and sends their values to the directory's tier.
 * FillPointTimmer runs the loop: once a second it lists the files through getFileNameArr, which
 * also deletes those past retention, and passes them newest first to ReadThroughBuff. That
 * function cuts a file into batches, sends them through Deliver, records the offset after each
 * full batch and removes the file at its end. A false result travels back up and ends the pass,
 * leaving the file and its recorded offset for a later one. Stop tokens are checked in the waits,
 * so a stop takes the same way out.
 */
#include "agent/cache/resend_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agent/cache/resend_dir.h"
#include "agent/cache/resend_line.h"
#include "agent/cache/resend_pace.h"
#include "agent/cache/resend_progress.h"
#include "agent/cache/tier.h"
#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/thread_name.h"
#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cache {
namespace log = corvane::log;
namespace {

constexpr std::size_t kReadBuf = 4096;
// A line longer than this (a damaged file without line feeds) is cut into
// pieces of this size, each of which fails to decode.
constexpr std::size_t kMaxLine = 1 << 20;
// Consecutive read errors after which a file is left for a later pass.
constexpr int kMaxReadErrors = 3;

// Buffered line reader over a file descriptor with a 4096-byte read buffer.
class LineSource {
 public:
  // `fd` must already stand at `offset`: the constructor does not seek, and Offset() counts from
  // the number given here.
  LineSource(common::file::UniqueFd fd, int64_t offset) : fd_(std::move(fd)), base_(offset) {}
  // Bytes of the file consumed through the last line returned.
  int64_t Offset() const { return base_ + static_cast<int64_t>(pos_); }
  enum Result { kLine, kEof, kError };

  // `line` stays valid until the next call.
  Result Next(std::string_view& line, int* err) {
    // A line usually lies whole in buf_ and is returned as a view into it. long_ is used only for
    // one that crosses a refill, and this clearing is one reason a returned view ends with the
    // next call.
    long_.clear();
    for (;;) {
      if (pos_ < len_) {
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : len_ - pos_;
        if (nl && long_.empty()) {
          line = std::string_view(start, take);
          pos_ += take + 1;
          return kLine;
        }
        // When the limit is reached, only `room` bytes are consumed and the rest of the line is
        // returned by later calls. A run of 2.5 MiB without a line feed comes back as pieces of 1
        // MiB, 1 MiB and 0.5 MiB.
        const std::size_t room = kMaxLine - long_.size();
        if (take > room) {
          long_.append(start, room);
          pos_ += room;
          line = long_;
          return kLine;
        }
        long_.append(start, take);
        pos_ += take;
        if (nl) {
          ++pos_;
          line = long_;
          return kLine;
        }
      }
      const auto n = common::file::ReadSome(fd_.get(), buf_, kReadBuf);
      // The buffer is used up here, so pos_ equals len_; moving base_ on by len_ while pos_
      // returns to 0 keeps Offset() unchanged. It is done before the result is examined so that
      // this also holds after an error or at the end of the file.
      base_ += static_cast<int64_t>(len_);
      pos_ = 0;
      len_ = 0;
      if (!n) {
        *err = errno;
        return kError;
      }
      // A last line without a line feed is still returned as a line; the call after it reads 0
      // bytes again with long_ empty and reports kEof.
      if (*n == 0) {
        line = long_;
        return long_.empty() ? kEof : kLine;
      }
      len_ = *n;
    }
  }

 private:
  common::file::UniqueFd fd_;
  int64_t base_ = 0;  // file offset of buf_[0]
  char buf_[kReadBuf];
  std::string long_;  // a line that crosses the buffer's end
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

bool Pause(std::chrono::nanoseconds d, std::stop_token st) { return common::SleepFor(d, st); }

// One batch out, at the reader's pace: the three attempts, then the
// persistent retry.
bool Deliver(const model::MetricList& batch, const Tier& tier, const std::stop_token& st) {
  ResendPace& pace = PaceOf(tier);
  // An empty batch skips the pacing, since it would replace the size that the next batch's wait is
  // worked out from. It still goes through sendData below.
  if (!batch.empty() && !pace.Take(batch.size(), st)) return false;
  // persistentSend is entered only when no stop was requested, so a stop during the first attempts
  // does not lead into another round of retries.
  const bool ok =
      sendData(batch, tier, st) || (!st.stop_requested() && persistentSend(batch, tier, kResendPauseBound, st));
  if (ok) pace.Delivered(batch.size());
  return ok;
}

// Lines of a file about to be dropped, for the log line; -1 when unreadable.
int64_t CountLines(const std::string& path) {
  // The open flags keep the count from hanging on a FIFO or following a link, as this path is
  // opened by name after the listing checked it.
  const common::file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return -1;
  char buf[1 << 16];
  int64_t lines = 0;
  for (;;) {
    const auto n = common::file::ReadSome(fd.get(), buf, sizeof buf);
    if (!n) return -1;
    if (*n == 0) return lines;
    lines += std::count(buf, buf + *n, '\n');
  }
}

}  // namespace

// Returns the times of files older than resend.splittime, oldest first, and deletes those older
// than resend.retentiontime on the way, so even a call made just to look can remove files. Example
// with now = 1000, splittime 60 and retentiontime 600: file 300 (age 700) is deleted, 500 (age
// 500) is returned, and 950 (age 50) is left alone because it may still be the one being written.
// Both limits are exclusive.
std::vector<int64_t> getFileNameArr(int64_t now, const std::string& dir) {
  std::vector<int64_t> out;
  if (!PathExists(dir)) return out;
  const auto times = ListDataFiles(dir, "[cache][getFileNameArr]", true);
  if (!times) return out;
  const auto cfg = config::Config();
  const int64_t split = cfg->resend.splittime;
  const int64_t retention = cfg->resend.retentiontime;
  for (const int64_t t : *times) {
    const int64_t age = FileAge(now, t);
    if (age > retention) {
      const std::string path = dir + "/" + std::to_string(t);
      // Counted before the removal, as the lines cannot be read by path afterwards.
      const int64_t lines = CountLines(path);
      if (::unlink(path.c_str()) != 0) {
        log::ERRORF("[cache][getFileNameArr]  remove file err: %s\n", OpError("remove", path, errno));
      } else {
        // The side file goes only after its data file is gone; if the removal fails, the recorded
        // offset stays valid for it.
        RemoveProgress(path);
        log::INFOF("[cache][getFileNameArr] resend file %s dropped: %d values, older than resend.retentiontime %d s\n",
                   path, lines, retention);
      }
    } else if (age > split) {
      out.push_back(t);
    }
  }
  // Callers rely on this order: back() is taken as the newest file.
  std::sort(out.begin(), out.end());
  return out;
}

bool sendData(const model::MetricList& values, const Tier& tier, const std::stop_token& st) {
  return SendAttempts(tier, values, st, [&tier](bool ok, int attempt) {
    if (!ok) log::ERRORF("[cache][sendData] Filled point sender to transfer failed, retry %d (%s)", attempt, tier.name);
  });
}

bool checkLatestFileChange() {
  const auto list = getFileNameArr(common::UnixSeconds(), config::Config()->resend.datadir);
  return !list.empty() && list.back() != LatestFileName.load();
}

// Retries after random pauses for as long as checkLatestFileChange stays false. There is no limit
// on the number of rounds. False means either that a stop was requested or that the newest file
// changed; in both cases the batch was not delivered and the caller must keep it on disk.
bool persistentSend(const model::MetricList& values, const Tier& tier, int64_t pause_bound, const std::stop_token& st) {
  while (!checkLatestFileChange()) {
    if (!Pause(std::chrono::seconds(common::RandInt(pause_bound)), st)) return false;
    if (sendData(values, tier, st)) return true;
    if (st.stop_requested()) return false;
  }
  return false;
}

bool ReadThroughBuff(const std::string& path, std::stop_token st) {
  return ReadThroughBuff(path, TierOfPath(path), st);
}

// Returns true only when the file was delivered to its end and the closing pauses were not
// interrupted. Batches already recorded are not sent again after a false result, but the batch in
// progress is, so a receiver can see values twice.
bool ReadThroughBuff(const std::string& path, const Tier& tier, const std::stop_token& st) {
  // Opening never blocks (a FIFO planted under a numeric name) and never
  // follows a link; only a regular file is read.
  common::file::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    log::ERRORF("[cache][ReadThroughBuff]  br err: %s\n", OpError("open", path, errno));
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    log::WARNF("[cache][ReadThroughBuff] %s is not a regular file, skipped\n", path);
    return false;
  }
  // Resume after the batches an earlier pass delivered.
  int64_t offset = ReadProgress(path);
  // An offset past the end cannot belong to this content, so reading starts over: a record of 5000
  // beside a file of 3000 bytes gives 0. Sending values again is preferred to skipping them.
  if (offset > info.st_size || ::lseek(fd.get(), offset, SEEK_SET) != offset) offset = 0;
  auto source = std::make_unique<LineSource>(std::move(fd), offset);
  ProgressRecord progress(path);
  model::MetricList batch;
  batch.reserve(kResendBatch);
  std::string_view line;
  int read_errors = 0;
  std::size_t sent = 0;
  for (;;) {
    int err = 0;
    const auto r = source->Next(line, &err);
    if (r == LineSource::kEof) break;
    if (r == LineSource::kError) {
      log::ERRORF("[cache][ReadThroughBuff]  read file err: %s\n", OpError("read", path, err));
      // Only errors in a row count, as a line read in between sets the counter back to 0. The
      // third one gives up the file without removing it.
      if (++read_errors >= kMaxReadErrors) return false;
      continue;
    }
    read_errors = 0;
    auto value = std::make_shared<model::MetricValue>();
    // A line that cannot be decoded is skipped, not retried. Its bytes are part of
    // source->Offset(), so the next recorded offset passes over it too.
    if (const auto st = DecodeResendLineInto(line, value.get()); !st) {
      std::printf("[receiver][ReadThroughBuff] unmarshal failed,err=%s\n", st.error().c_str());
      std::fflush(stdout);
      log::ERRORF("[receiver][ReadThroughBuff] unmarshal failed,err=%s\n", st.error());
      continue;
    }
    batch.push_back(std::move(value));
    if (batch.size() >= kResendBatch) {
      if (!Deliver(batch, tier, st)) return false;
      sent += batch.size();
      // Recorded after the delivery and before the pause. The other way round, an agent that died
      // while sending would skip the batch on its next pass; and a stop during the pause finds the
      // batch already recorded.
      progress.Write(source->Offset());
      if (!Pause(std::chrono::seconds(common::RandInt(kResendPauseBound)), st)) return false;
      batch = model::MetricList();
      batch.reserve(kResendBatch);
    }
  }
  // Taken while the source still exists, since the reset closes the file. If the file cannot be
  // removed below, this offset lets the next pass find no lines left and try the removal again.
  const int64_t end_offset = source->Offset();
  source.reset();
  // Sends what is left after the last full batch, which may be nothing. On failure the record
  // still points at the start of this remainder, so only that part is read again.
  if (!Deliver(batch, tier, st)) return false;
  sent += batch.size();
  log::INFOF("[cache][ReadThroughBuff] resend file %s delivered: %d values to the %s tier\n", path, sent,
             *tier.name ? tier.name : "normal");
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    // Gone already when the size bound took it while it was being sent.
    RemoveProgress(path);
  } else {
    log::ERRORF("[cache][ReadThroughBuff]  remove file err: %s\n", OpError("remove", path, errno));
    // Left for the next pass, which must not send it again.
    WriteProgress(path, end_offset);
  }
  // The file is finished by now; a stop in either pause returns false merely to keep the caller
  // from starting on another file.
  if (!Pause(std::chrono::seconds(common::RandInt(kResendPauseBound)), st)) return false;
  if (!Pause(std::chrono::milliseconds(common::RandInt(1000)), st)) return false;
  return true;
}

std::jthread FillPointTimmer(const std::string& dir) {
  if (dir.empty()) {
    log::ERRORF("[cache][FillPointTimmer] resend directory is not configured, reader not started\n");
    // An empty jthread has no thread to join, so the caller can hold and destroy it like a running
    // one.
    return {};
  }
  // `dir` is copied because the thread outlives this call, while the tier is held by reference and
  // must stay alive as long as the thread. Its address also selects the pace and the thread name.
  return std::jthread([dir, &tier = TierOfPath(dir)](std::stop_token st) {
    common::SetThreadName(&tier == &GrayTier() ? "resend-gray" : "resend");
    const log::TaskRepeatLimit quiet_repeats;
    while (common::SleepFor(std::chrono::seconds(1), st)) {
      const auto list = getFileNameArr(common::UnixSeconds(), dir);
      if (list.empty()) {
        PaceOf(tier).BacklogGone(tier.name);
        continue;
      }
      PaceOf(tier).BacklogSeen();
      // Stored before the first file is read, because persistentSend compares against it while a
      // batch is being retried.
      LatestFileName.store(list.back());
      // Walks the ascending list backwards, so {100, 200, 300} is read as 300, 200, 100. The first
      // file that fails ends the pass, and after the one-second sleep a fresh listing starts again
      // from the newest.
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!ReadThroughBuff(dir + "/" + std::to_string(*it), tier, st)) break;
      }
    }
  });
}

}  // namespace agent::cache
