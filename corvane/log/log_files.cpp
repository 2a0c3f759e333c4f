#include "corvane/log/log_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glob.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <tuple>

namespace corvane::log {

std::string LogFileName(const std::string& dir, const std::string& prefix, int date, int64_t idx,
                        const std::string& suffix) {
  return fmt::format("{}/{}{}{:02}{:02}{}{}", dir, prefix, DateYear(date), DateMonth(date), DateDay(date), idx, suffix);
}

::common::Result<int64_t> ParseLogIndex(const std::string& dir, const std::string& prefix, const std::string& suffix,
                                        const std::string& path) {
  std::string name = path;
  if (!dir.empty()) {
    if (path.find(dir) == std::string::npos) return ::common::Status::Error("invalid log filename");
    name = dir.size() + 1 < path.size() ? path.substr(dir.size() + 1) : "";
  }
  static const char kBadFormat[] = "parse idx failed: invalid format";
  RE2::Options opts;
  opts.set_log_errors(false);
  RE2 re(prefix + "[0-9]{8}(.*)" + suffix, opts);
  std::string group;
  if (!re.ok() || !RE2::PartialMatch(name, re, &group)) return ::common::Status::Error(kBadFormat);
  int32_t idx = 0;
  const char* end = group.data() + group.size();
  auto [ptr, ec] = std::from_chars(group.data(), end, idx);
  if (group.empty() || ec != std::errc() || ptr != end) return ::common::Status::Error(kBadFormat);
  return int64_t{idx};
}

int64_t StartIndex(const std::string& dir, const std::string& prefix, const std::string& suffix, int date,
                   int64_t size) {
  std::string pattern = fmt::format("{}/{}{}{:02}{:02}*", dir, prefix, DateYear(date), DateMonth(date), DateDay(date));
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) != 0) {
    ::globfree(&g);
    return 0;
  }
  std::string latest;
  std::tuple<int64_t, int64_t> latest_mtime{INT64_MIN, INT64_MIN};
  int64_t latest_size = 0;
  for (size_t i = 0; i < g.gl_pathc; ++i) {  // sorted, so ">=" lets the later name win a tie
    int fd = ::open(g.gl_pathv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    std::tuple<int64_t, int64_t> mtime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (ok && mtime >= latest_mtime) {
      latest_mtime = mtime;
      latest = g.gl_pathv[i];
      latest_size = st.st_size;
    }
  }
  ::globfree(&g);
  if (latest.empty()) return 0;
  auto idx = ParseLogIndex(dir, prefix, suffix, latest);
  return (idx ? *idx : 0) + (latest_size > size ? 1 : 0);
}

}  // namespace corvane::log
