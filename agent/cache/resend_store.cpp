#include "agent/cache/resend_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "agent/cache/resend_line.h"
#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;
namespace {

constexpr std::size_t kBufSize = 4096;

// Writes all of `data`; false with errno on failure.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string OpError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

std::optional<std::vector<int64_t>> ListDataFiles(const std::string& dir, const char* where) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    log::ERRORF("%s Find data dir err: %s\n", where, OpError("open", dir, errno));
    return std::nullopt;
  }
  std::vector<int64_t> times;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    int64_t t = 0;
    std::string err;
    if (!ParseFileTime(name, &t, &err)) {
      log::ERRORF("%s Invalid file Name: %s, err: %s\n", where, name, err);
      continue;
    }
    times.push_back(t);
  }
  ::closedir(d);
  return times;
}

bool ParseFileTime(const std::string& name, int64_t* out, std::string* err) {
  const char* first = name.data();
  const char* last = name.data() + name.size();
  const auto res = std::from_chars(first, last, *out);
  if (res.ec == std::errc() && res.ptr == last && !name.empty()) {
    // Only the form the writer produces: a name like "007" would be read and
    // written back as "7", another file, and stall the reader on it.
    if (std::to_string(*out) == name) return true;
    *err = "file name \"" + name + "\" is not in canonical decimal form";
    return false;
  }
  const char* why = res.ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  *err = "parsing \"" + name + "\": " + why;
  return false;
}

bool PathExists(const std::string& path) { return !path.empty() && common::file::IsExist(path); }

bool CreateFile(const std::string& path, std::string* err) {
  const common::file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    *err = OpError("open", path, errno);
    return false;
  }
  return true;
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
  if (found && now - newest <= split) return std::to_string(newest);

  const std::string name = std::to_string(now);
  std::string err;
  if (!CreateFile(dir + "/" + name, &err)) {
    log::ERRORF("[cache][getDataFileName] Create file %s err: %s\n", dir + "/" + name, err);
    return "";
  }
  storeTimeStamp.store(now);
  return name;
}

void StoreThroughBuff(const std::string& path, const funcs::MetricList& values) {
  // A link planted in the directory must not lead a write outside it.
  const common::file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    log::ERRORF("[cache][storeThroughBuff] failed to open write file: %s\n", OpError("open", path, errno));
    return;
  }
  std::string buf;
  buf.reserve(2 * kBufSize);
  // A line that fills the buffer goes out with it; a failed write drops what
  // was buffered and is reported against the value that triggered it.
  auto flush = [&](const funcs::MetricValue* trigger) {
    if (buf.empty()) return;
    if (!WriteAll(fd.get(), buf)) {
      const std::string err = OpError("write", path, errno);
      std::string shown;
      if (trigger) AppendResendLine(&shown, *trigger);
      log::ERRORF("[cache][storeThroughBuff] Write data: %s error: %s\n", shown, err);
    }
    buf.clear();
  };
  for (const auto& v : values) {
    if (!v) continue;
    AppendResendLine(&buf, *v);
    buf.push_back('\n');
    if (buf.size() >= kBufSize) flush(v.get());
  }
  flush(values.empty() ? nullptr : values.back().get());
}

void StoreBatch(const std::string& dir, const funcs::MetricList& values) {
  if (dir.empty()) {
    log::ERRORF("[cache][startToStore] resend directory is not configured, %d values dropped\n", values.size());
    return;
  }
  const int64_t now = common::UnixSeconds();
  const int64_t stamp = storeTimeStamp.load();
  std::string name;
  if (stamp != 0 && now - stamp <= config::Config()->resend.splittime) {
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
  StoreThroughBuff(dir + "/" + name, values);
}

}  // namespace agent::cache
