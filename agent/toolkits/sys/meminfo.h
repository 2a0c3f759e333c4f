// /proc/meminfo reading.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Kibibytes, as the file gives them. A key the file lacks stays 0.
struct Mem {
  uint64_t Buffers = 0;
  uint64_t Cached = 0;
  uint64_t MemTotal = 0;
  uint64_t MemFree = 0;
  uint64_t MemAvailable = 0;
  uint64_t SwapTotal = 0;
  uint64_t SwapUsed = 0;  // SwapTotal - SwapFree
  uint64_t SwapFree = 0;
};

// Lines that are not "key: number unit" for a wanted key are passed over.
Mem ParseMemInfo(std::string_view text);
common::Result<Mem> MemInfo();

}  // namespace agent::toolkits::sys
