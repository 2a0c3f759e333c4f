// Follows a text file by name from its first byte, as `tail -F` does: lines
// appended later are delivered as they come, a rotated file (renamed or
// re-created) is read to its end and the new one from its start, a file that
// does not exist yet is waited for, a truncated one is read again from its
// start. Woken by inotify only; an unchanged file costs no CPU.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace agent::klog {

using LineFn = std::function<void(std::string_view line)>;

// Longest line kept; the rest of a longer one is dropped up to its line end
// (with one WARN line), so a file without line ends cannot grow memory.
inline constexpr size_t kMaxFollowLine = size_t{1} << 20;

// Calls `on_line` with each line (without its line end) until `st` stops it.
// Fails at once, without delivering anything, when the watches cannot be set
// up (the file's directory missing, inotify unavailable).
common::Status FollowFile(const std::string& path, std::stop_token st, const LineFn& on_line);

}  // namespace agent::klog
