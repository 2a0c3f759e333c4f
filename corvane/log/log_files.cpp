/*
 * Builds log file names and reads them back, so a restart can take up the numbering from the
 * directory alone. StartIndex globs one day's files, picks the newest and has ParseLogIndex
 * extract its number. RemoveOldestBeyond ranks names with RankLogFile instead, which compares
 * prefix and suffix literally and yields the order to delete in. Nothing is kept between calls.
 */
#include "corvane/log/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glob.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>
#include <vector>

#include "common/file/unique_fd.h"

namespace corvane::log {

std::string LogFileName(const std::string& dir, const std::string& prefix, int date, int64_t idx,
                        const std::string& suffix) {
  // The index is not padded: date 20250307 and index 2 give "log/corvane_202503072.log", and index
  // 10 sorts before 2 by name.
  return fmt::format("{}/{}{}{:02}{:02}{}{}", dir, prefix, DateYear(date), DateMonth(date), DateDay(date), idx, suffix);
}

::common::Result<int64_t> ParseLogIndex(const std::string& dir, const std::string& prefix, const std::string& suffix,
                                        const std::string& path) {
  std::string name = path;
  if (!dir.empty()) {
    if (path.find(dir) == std::string::npos) return ::common::Status::Error("invalid log filename");
    // Skips the directory and its slash, four characters for "log"; a path with nothing after them
    // leaves an empty name.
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
  // The whole group must be an integer that fits 32 bits; an empty index, trailing characters or
  // overflow is an error.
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
    const ::common::file::UniqueFd fd(::open(g.gl_pathv[i], O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    const bool ok = ::fstat(fd.get(), &st) == 0;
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
  // Strictly larger: with a 50 MiB limit, index 2 at exactly 50 MiB is continued, while one byte
  // more gives 3.
  return (idx ? *idx : 0) + (latest_size > size ? 1 : 0);
}

std::optional<LogFileRank> RankLogFile(std::string_view name, std::string_view prefix, std::string_view suffix) {
  constexpr std::size_t kDateDigits = 8;
  constexpr std::size_t kMaxIndexDigits = 18;
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // At least one index digit must follow the date. Eighteen digits fit int64_t, so the conversions
  // below cannot overflow and go unchecked.
  if (digits.size() <= kDateDigits || digits.size() > kDateDigits + kMaxIndexDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  LogFileRank r;
  std::from_chars(digits.data(), digits.data() + kDateDigits, r.date);
  std::from_chars(digits.data() + kDateDigits, digits.data() + digits.size(), r.index);
  return r;
}

int RemoveOldestBeyond(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       const std::string& current, int64_t total) {
  struct Found {
    LogFileRank rank;
    std::string name;
    int64_t size;
  };
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<Found> files;
  int64_t sum = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == current) continue;
    const auto rank = RankLogFile(name, prefix, suffix);
    if (!rank) continue;
    struct stat st {};
    // Looked up in the open directory without following links, so a symbolic link is neither
    // counted nor removed.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({*rank, std::string(name), st.st_size});
    sum += st.st_size;
  }
  // Oldest first by date, then by index as a number, so 9 goes before 10; the name settles equal
  // ranks such as 1 and 01.
  std::sort(files.begin(), files.end(),
            [](const Found& a, const Found& b) { return std::tie(a.rank, a.name) < std::tie(b.rank, b.name); });
  int removed = 0;
  for (const Found& f : files) {
    // With files of 30, 40 and 50 bytes and a total of 100, the sum of 120 drops to 90 after the
    // first removal and the loop ends. A file that cannot be removed stays in the sum, so newer
    // ones may go in its place.
    if (sum <= total) break;
    // Gone meanwhile (the clean-up pass) counts as removed.
    if (::unlinkat(::dirfd(d), f.name.c_str(), 0) == 0 || errno == ENOENT) {
      sum -= f.size;
      ++removed;
    }
  }
  ::closedir(d);
  return removed;
}

}  // namespace corvane::log
