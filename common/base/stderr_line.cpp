/*
 * Builds the whole line in memory, prefix first, and hands it to write(2) directly, so no stdio
 * buffer holds it back.
 */
#include "common/base/stderr_line.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "common/base/clock.h"

namespace common {

std::string StderrPrefix(const char* file, int line) {
  const std::time_t t = std::chrono::system_clock::to_time_t(Now());
  std::tm tm{};
  localtime_r(&t, &tm);
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  // tm counts years from 1900 and months from 0: 126 and 11 print as 2026/12.
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {}:{}: ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, base, line);
}

void StderrWrite(const char* file, int line, std::string_view message) {
  std::string out = StderrPrefix(file, line);
  out.append(message);
  // The prefix ends in a blank, so `out` is not empty and back() is valid.
  if (out.back() != '\n') out.push_back('\n');
  std::size_t off = 0;
  while (off < out.size()) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + off, out.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace common
