#include "agent/cache/resend_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>
#include <string_view>

#include "agent/cache/resend_dir.h"
#include "agent/cache/resend_line.h"
#include "agent/cache/resend_lost.h"
#include "agent/cache/resend_progress.h"
#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"
#include "fmt/format.h"

namespace agent::cache {
namespace log = corvane::log;

common::Status CreateFile(const std::string& path) {
  const common::file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataFileMode));
  if (!fd.valid()) return common::Failure(OpError("open", path, errno));
  return {};
}

std::string getDataFileName(const std::string& dir, int64_t now) {
  if (!PathExists(dir)) {
    if (auto st = common::file::EnsureDir(dir); !st) {
      log::ERRORF("[cache][getDataFileName] Create directory: %s, err: %s\n", dir, st.error());
      return "";
    }
  }
  const auto times = ListDataFiles(dir, "[cache][getDataFileName]");
  if (!times) return "";
  const bool found = !times->empty();
  const int64_t newest = found ? *std::max_element(times->begin(), times->end()) : 0;
  const int64_t split = config::Config()->resend.splittime;
  // A newest file dated ahead of the clock is not reused: the reader would
  // hold every batch appended to it until the clock caught up.
  const int64_t age = found ? FileAge(now, newest) : 0;
  if (found && age >= 0 && age <= split) return std::to_string(newest);

  const std::string name = std::to_string(now);
  if (auto st = CreateFile(dir + "/" + name); !st) {
    log::ERRORF("[cache][getDataFileName] Create file %s err: %s\n", dir + "/" + name, st.error());
    return "";
  }
  storeTimeStamp.store(now);
  return name;
}

std::string ResendText(const model::MetricList& values, std::size_t* count) {
  std::string text;
  text.reserve(values.size() * 160);
  std::size_t n = 0;
  for (const auto& v : values) {
    if (!v) continue;
    AppendResendLine(&text, *v);
    text.push_back('\n');
    ++n;
  }
  *count = n;
  return text;
}

bool AppendWhole(const std::string& path, std::string_view text, std::size_t count) {
  // A link planted in the directory must not lead a write outside it.
  const common::file::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataFileMode));
  if (!fd.valid()) {
    ReportLost(path, count, "[cache][storeThroughBuff] failed to open write file: " + OpError("open", path, errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ReportLost(path, count, "[cache][storeThroughBuff] failed to open write file: " + path + " is not a regular file");
    return false;
  }
  // A process killed in the middle of a write leaves a line cut short; the
  // batch starts on a line of its own, or its first value would be glued to
  // that line and lost with it.
  std::string after_cut;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    after_cut.reserve(text.size() + 1);
    after_cut.push_back('\n');
    after_cut.append(text);
    text = after_cut;
  }
  const common::Status written = common::file::WriteAll(fd.get(), text);
  if (written) {
    ReportLostResumed(path);
    return true;
  }
  // Whole lines only: what this batch got onto the disk is cut away again,
  // and a file that holds nothing is not left behind.
  if (::ftruncate(fd.get(), st.st_size) != 0) {
    log::ERRORF("[cache][storeThroughBuff] cut back %s: %s\n", path, OpError("truncate", path, errno));
  }
  if (st.st_size == 0) ::unlink(path.c_str());
  ReportLost(path, count, "[cache][storeThroughBuff] Write data: write " + path + ": " + written.error());
  return false;
}

void StoreThroughBuff(const std::string& path, const model::MetricList& values) {
  std::size_t count = 0;
  const std::string text = ResendText(values, &count);
  if (count == 0) {
    // Nothing to add; the file is still created, as an append would.
    const common::file::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataFileMode));
    if (!fd.valid()) {
      log::ERRORF("[cache][storeThroughBuff] failed to open write file: %s\n", OpError("open", path, errno));
    }
    return;
  }
  (void)AppendWhole(path, text, count);
}

int64_t ResendMaxBytes() {
  constexpr double kDefaultMb = config::kDefaultResendMaxMb;
  constexpr double kLargestMb = 1 << 24;  // 16 TiB
  const double mb = config::Config()->resend.max_mb;
  if (std::isnan(mb)) return static_cast<int64_t>(kDefaultMb) << 20;
  if (mb >= 0 && mb <= kLargestMb && mb == std::floor(mb)) return static_cast<int64_t>(mb) << 20;
  static std::mutex mu;
  static std::set<double> warned;
  std::lock_guard lk(mu);
  if (warned.insert(mb).second) {
    log::WARNF("[cache][startToStore] resend.max_mb %s is not a whole number from 0 to %d, using %d\n",
               fmt::format("{}", mb), static_cast<int64_t>(kLargestMb), static_cast<int64_t>(kDefaultMb));
  }
  return static_cast<int64_t>(kDefaultMb) << 20;
}

void MakeRoom(const std::string& dir, std::size_t incoming) {
  const int64_t bound = ResendMaxBytes();
  if (bound == 0) return;
  struct DataFile {
    int64_t time;
    int64_t size;
  };
  std::vector<DataFile> files;
  int64_t total = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const auto t = ParseFileTime(e->d_name);
    if (!t) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({*t, st.st_size});
    total += st.st_size;
  }
  ::closedir(d);
  std::sort(files.begin(), files.end(), [](const DataFile& a, const DataFile& b) { return a.time < b.time; });
  // The oldest data go first, so the newest survive a long outage.
  for (const DataFile& f : files) {
    if (total + static_cast<int64_t>(incoming) <= bound) break;
    const std::string path = dir + "/" + std::to_string(f.time);
    const auto read = common::file::ToString(path);
    const std::string text = read ? read.value() : std::string();
    const auto lines = std::count(text.begin(), text.end(), '\n');
    if (::unlink(path.c_str()) != 0) {
      log::ERRORF("[cache][startToStore] remove file err: %s\n", OpError("remove", path, errno));
      continue;
    }
    RemoveProgress(path);
    total -= f.size;
    log::WARNF("[cache][startToStore] %s holds more than resend.max_mb allows: removed %s with %d values\n", dir, path,
               static_cast<int64_t>(lines));
  }
}

void StoreBatch(const std::string& dir, const model::MetricList& values) {
  // The batch sender, spilling collectors and the stop all write here; one
  // writer at a time keeps file creation and appends whole.
  static std::mutex store_mu;
  std::lock_guard lk(store_mu);
  if (dir.empty()) {
    log::ERRORF("[cache][startToStore] resend directory is not configured, %d values dropped\n", values.size());
    return;
  }
  const int64_t now = common::UnixSeconds();
  const int64_t stamp = storeTimeStamp.load();
  std::string name;
  if (stamp != 0 && FileAge(now, stamp) <= config::Config()->resend.splittime) {
    name = std::to_string(stamp);
    // The other tier's directory may not exist yet, or was removed meanwhile;
    // a failure shows as the open error below.
    if (!PathExists(dir)) (void)common::file::EnsureDir(dir);
  } else {
    name = getDataFileName(dir, now);
    if (name.empty()) {
      // No file was ever started: a file named 0 would be expired at once.
      if (stamp == 0) {
        log::ERRORF("[cache][startToStore] no data file in %s, %d values dropped\n", dir, values.size());
        return;
      }
      name = std::to_string(stamp);
    }
  }
  std::size_t count = 0;
  const std::string text = ResendText(values, &count);
  if (count == 0) {
    StoreThroughBuff(dir + "/" + name, values);
    return;
  }
  MakeRoom(dir, text.size());
  if (AppendWhole(dir + "/" + name, text, count)) {
    const bool gray = dir == config::Config()->resend.datadirgray && !config::Config()->transfer.gray.empty();
    log::INFOF("[cache][startToStore] stored %d values in resend file %s for the %s tier\n", count, dir + "/" + name,
               gray ? "gray" : "normal");
  }
}

}  // namespace agent::cache
