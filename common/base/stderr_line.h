// The plain standard-error line writer used before (and beside) the file
// logger: "2026/12/15 09:05:03 main.cpp:42: message".
#pragma once

#include <fmt/printf.h>

#include <string>
#include <string_view>

namespace common {

struct SourceFormat {
  // NOLINTNEXTLINE(google-explicit-constructor): captures the caller's position
  SourceFormat(const char* f, const char* file = __builtin_FILE(), int line = __builtin_LINE())
      : format(f), file(file), line(line) {}
  std::string_view format;
  const char* file;
  int line;
};

// Writes prefix + message (+ line feed when missing) to standard error in one write.
void StderrWrite(const char* file, int line, std::string_view message);

// printf-style line with the caller's file and line in the prefix.
template <typename... A>
void Stderrf(SourceFormat f, const A&... a) {
  StderrWrite(f.file, f.line, fmt::sprintf(f.format, a...));
}

// Values joined by single blanks, as a print-line call would.
template <typename... A>
void Stderrln(SourceFormat first, const A&... rest) {
  std::string msg(first.format);
  ((msg += ' ', msg += fmt::format("{}", rest)), ...);
  StderrWrite(first.file, first.line, msg);
}

// The prefix alone, for tests: "YYYY/MM/DD HH:MM:SS file:line: ".
std::string StderrPrefix(const char* file, int line);

}  // namespace common
