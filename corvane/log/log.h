// Leveled, asynchronous, rotating logger: the process-wide front logger
// Glogger and the eight level functions every package logs through.
#pragma once

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::log {

enum Level : int { kNone = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kPanic = 5, kFatal = 6 };

class Logger;  // corvane/log/logger.h

// The front logger; empty until the first initialisation. A caller keeps
// using the logger it read even when InitLogger replaces it meanwhile.
std::shared_ptr<Logger> Glogger();

// Creates the front logger over dir/prefixYYYYMMDDidx suffix files and makes it
// Glogger; an existing front logger is stopped first. Ends the process with
// status 255 when the first file cannot be opened. `size` is in MiB; so is
// `total_size`, the most the rotated files may take together (negative: no bound).
void InitLogger(const std::string& dir, const std::string& prefix, const std::string& suffix, int64_t size,
                const std::string& level, int64_t total_size = -1);
void InitDefaultLogger();
// Drops every line from now on without creating a logger (so no file is
// written), until the next InitLogger; for the one-shot command-line modes.
void DiscardLines();
void SetLogLevel(const std::string& level);

// "DEBUG"/"debug" 1, "INFO"/"info" 2, "WARN"/"warn" 3, "ERROR"/"error" 4, anything else 2.
int LevelFromString(std::string_view name);

// True when a line of `level` passes the front logger's filter (creating the
// default logger first when none exists). Lets callers skip formatting.
bool Enabled(Level level);
// Hands one finished message to the front logger; a WARN or ERROR line may be
// held back by the thread's repeat limiter (corvane/log/repeat_limiter.h).
void Output(Level level, std::string message);

namespace detail {
template <typename... A>
std::string Joined(const A&... values) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += fmt::format("{}", values), first = false), ...);
  out += '\n';
  return out;
}
}  // namespace detail

template <typename... A>
void DEBUGF(std::string_view format, const A&... a) {
  if (Enabled(kDebug)) Output(kDebug, fmt::sprintf(format, a...));
}
template <typename... A>
void INFOF(std::string_view format, const A&... a) {
  if (Enabled(kInfo)) Output(kInfo, fmt::sprintf(format, a...));
}
template <typename... A>
void WARNF(std::string_view format, const A&... a) {
  if (Enabled(kWarn)) Output(kWarn, fmt::sprintf(format, a...));
}
template <typename... A>
void ERRORF(std::string_view format, const A&... a) {
  if (Enabled(kError)) Output(kError, fmt::sprintf(format, a...));
}
template <typename... A>
void DEBUG(const A&... a) {
  if (Enabled(kDebug)) Output(kDebug, detail::Joined(a...));
}
template <typename... A>
void INFO(const A&... a) {
  if (Enabled(kInfo)) Output(kInfo, detail::Joined(a...));
}
template <typename... A>
void WARN(const A&... a) {
  if (Enabled(kWarn)) Output(kWarn, detail::Joined(a...));
}
template <typename... A>
void ERROR(const A&... a) {
  if (Enabled(kError)) Output(kError, detail::Joined(a...));
}

}  // namespace corvane::log
