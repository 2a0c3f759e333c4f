// Outside text made safe for one log line: control characters escaped so a
// peer cannot start lines of its own, and the length bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The longest excerpt of a refused request body that goes into the log.
inline constexpr std::size_t kLogExcerptBytes = 4096;

struct LogCut {
  std::string text;   // escaped, at most the limit in bytes
  std::size_t shown;  // bytes of the input it holds
};

// Escapes the control characters of `text` (\n, \r, \t, other bytes below
// 0x20 and 0x7f as \xNN) and stops before the escaped form would pass `limit`
// bytes, never inside a UTF-8 character.
LogCut EscapeForLog(std::string_view text, std::size_t limit);

// EscapeForLog, and when the text was cut, its size named after it:
// "<excerpt>... (2097152 bytes, first 4096 shown)".
std::string LogExcerpt(std::string_view text, std::size_t limit = kLogExcerptBytes);

}  // namespace common
