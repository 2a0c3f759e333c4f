// Kernel lines of the text system log: "Mon dd hh:mm:ss host kernel: [secs] message".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace agent::klog {

struct klogInfo {
  int64_t timeStamp = 0;  // Unix seconds
  std::string facility;
  std::string message;
};

// The line's time, facility and message when it is a kernel line; nothing
// for any other line.
std::optional<klogInfo> analysisKlogString(std::string_view line);

// "Jan", "2", "15:04:05" read as local time in the current year (clock seam).
// A time more than one day ahead of now is a line of the previous year
// (December lines read in January).
common::Result<int64_t> formatTime(std::string_view month, std::string_view day, std::string_view clock);

}  // namespace agent::klog
