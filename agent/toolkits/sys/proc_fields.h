// Fields of one process's /proc/<pid>/stat and /proc/<pid>/status files.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace agent::toolkits::sys {

// A whole-text decimal number of type T; false for anything else.
template <typename T>
inline bool ToNum(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

struct StatFields {
  char state = '?';
  int64_t session = 0, pgrp = 0, tpgid = 0, tty_nr = 0, nice = 0, threads = 0;
  uint64_t utime = 0, stime = 0, start = 0, vsize = 0, rss_pages = 0;
};

// /proc/<pid>/stat: the command name sits in parentheses and may hold blanks
// and ")" itself, so fields are counted from the last ")".
bool ParseStat(std::string_view text, StatFields& f);

struct StatusFields {
  std::string name;
  uint32_t euid = 0;
  bool has_uid = false;
  uint64_t rss_kib = 0;
  uint64_t lck_kib = 0;
};

// /proc/<pid>/status: false unless both Name and Uid lines are there.
bool ParseStatus(std::string_view text, StatusFields& f);

}  // namespace agent::toolkits::sys
