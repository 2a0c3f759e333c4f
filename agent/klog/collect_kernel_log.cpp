/*
 * Waits until KlogConfInited is set, then passes kernel lines from a text file or /dev/kmsg to one
 * LineHandler. The handler tests each line against the rule keywords and queues the matched rule's
 * name for the next KernelLog pass. It also keeps the newest accepted timestamp in a record file,
 * so a restart does not report older lines again.
 */
#include "agent/klog/collect_kernel_log.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>

#include "agent/config/config.h"
#include "agent/klog/file_follower.h"
#include "agent/klog/kernel_log.h"
#include "agent/klog/klog_conf.h"
#include "agent/klog/klog_line.h"
#include "agent/klog/klog_match.h"
#include "agent/klog/klog_record.h"
#include "agent/klog/kmsg_record.h"
#include "agent/toolkits/sys/boot_time.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::klog {
namespace {

namespace sys = agent::toolkits::sys;

constexpr const char* kDefaultFile = "/var/log/messages";
constexpr const char* kKmsg = "/dev/kmsg";

class LineHandler {
 public:
  explicit LineHandler(std::string record_path) : record_path_(std::move(record_path)) {
    auto last = readOrWriteData(0, 0, record_path_);
    last_ = last ? *last : 0;
    // Without a readable record saved_ is -1, so even a first line stamped 0 gets written.
    saved_ = last ? last_ : -1;
  }

  void Handle(const klogInfo& info, std::string_view whole) {
    // FollowFile reads from the first byte, so after a restart the old lines come by again. With
    // last_ at 100, a line stamped 99 is skipped, while one stamped 100 is still matched, as
    // several lines can share a second.
    if (info.timeStamp < last_) {
      corvane::log::DEBUGF("[sys][CollectKernelLog] Ignore this log,%d < %d\n", info.timeStamp, last_);
      return;
    }
    if (auto [matched, name] = errorKeywordMatch(info.message); matched) {
      corvane::log::DEBUGF("[sys][CollectKernelLog] match success update alarm,%s\n", whole);
      RecordKernelLogMatch(name);
    }
    last_ = info.timeStamp;
    if (last_ == saved_) return;  // the record already holds this second
    if (auto w = readOrWriteData(last_, 1, record_path_); !w) {
      corvane::log::ERRORF("[sys][CollectKernelLog] Save log time failed,error: %s\n", w.error());
      return;
    }
    // Reached only after a successful write: when one fails, the next accepted line tries again,
    // even within the same second.
    saved_ = last_;
  }

 private:
  std::string record_path_;
  int64_t last_ = 0;
  int64_t saved_ = -1;
};

// An empty log.logdir means the logger's own directory, not the root.
std::string RecordDir(const std::string& dir) {
  if (!dir.empty()) return dir;
  if (auto logger = corvane::log::Glogger()) return logger->rotate_logger()->Dir();
  return ".";
}

void BlockUntilStopped(std::stop_token st) {
  while (common::SleepFor(std::chrono::hours(24), st)) {
  }
}

}  // namespace

void CollectKernelLog(const std::string& dir, std::stop_token st) {
  pthread_setname_np(pthread_self(), "klog");
  const corvane::log::TaskRepeatLimit quiet_repeats;
  while (!KlogConfInited.load()) {
    // A stop during the wait ends the task before any file is opened.
    if (!common::SleepFor(std::chrono::seconds(3), st)) return;
  }
  corvane::log::INFO("[sys][CollectKernelLog] Klog Config init finished,start to collect!");

  LineHandler handler(RecordDir(dir) + "/kernel.record");
  std::string file = config::Config()->klog.file;
  if (file.empty()) file = kDefaultFile;

  common::Status started;
  if (file == kKmsg) {
    // Records in /dev/kmsg are stamped relative to boot, so the boot time is needed to get a
    // timestamp comparable with the saved one.
    auto boot = toolkits::sys::BootTime();
    if (!boot) {
      started = common::Status::Error(boot.error());
    } else {
      started = FollowKmsg(file, st, [&](std::string_view record) {
        // Only the record's first line is passed on as the text to log; continuation lines after
        // the newline are cut off.
        if (auto info = ParseKmsgRecord(record, *boot)) handler.Handle(*info, record.substr(0, record.find('\n')));
      });
    }
  } else {
    started = FollowFile(file, st, [&](std::string_view line) {
      if (auto info = analysisKlogString(line)) handler.Handle(*info, line);
    });
  }
  if (!started) {
    std::printf("[sys][CollectKernelLog] follow %s failed: %s\n", file.c_str(), started.error().c_str());
    std::fflush(stdout);
    corvane::log::ERRORF("[sys][CollectKernelLog] follow %s failed: %s", file, started.error());
  }
  // A follower that failed to start is not retried; the thread waits here for the stop.
  BlockUntilStopped(st);
}

}  // namespace agent::klog
