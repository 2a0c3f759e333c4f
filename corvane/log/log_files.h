// Log file names: dir/prefixYYYYMMDDidx suffix, and the starting index after a
// restart, read back from the names of today's files.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace corvane::log {

// A local date as yyyymmdd.
inline int DateYear(int date) { return date / 10000; }
inline int DateMonth(int date) { return date / 100 % 100; }
inline int DateDay(int date) { return date % 100; }

// "%s/%s%d%02d%02d%d%s" of dir, prefix, date, idx and suffix.
std::string LogFileName(const std::string& dir, const std::string& prefix, int date, int64_t idx,
                        const std::string& suffix);

// The index in a log file path. The prefix and suffix are regular expressions
// (inserted as given), so "." in them matches any character.
::common::Result<int64_t> ParseLogIndex(const std::string& dir, const std::string& prefix, const std::string& suffix,
                                        const std::string& path);

// Index to continue with on `date`: that of the latest of the day's files
// (latest modification time, the later name on equal times), plus one when
// that file is larger than `size` bytes. A name that cannot be read counts as
// index 0; no file at all gives 0.
int64_t StartIndex(const std::string& dir, const std::string& prefix, const std::string& suffix, int date,
                   int64_t size);

// A rotated file's place in the set: names are prefix, yyyymmdd, index and
// suffix, and the index keeps counting across a new day.
struct LogFileRank {
  int date = 0;
  int64_t index = 0;
  auto operator<=>(const LogFileRank&) const = default;
};
// The rank of `name` (a file name without directory) when it has exactly that
// layout, the prefix and suffix taken literally.
std::optional<LogFileRank> RankLogFile(std::string_view name, std::string_view prefix, std::string_view suffix);

// Removes the oldest of the logger's files in `dir` (regular files named by
// RankLogFile) until the others, `current` left out, add up to at most `total`
// bytes. `current` (a file name) is never removed. Returns how many went.
int RemoveOldestBeyond(const std::string& dir, const std::string& prefix, const std::string& suffix,
                       const std::string& current, int64_t total);

}  // namespace corvane::log
