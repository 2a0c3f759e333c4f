// The host's boot time, which the kernel's relative times count from.
#pragma once

#include <cstdint>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// The boot time in Unix seconds ("btime" of /proc/stat under the host root).
common::Result<int64_t> BootTime();

}  // namespace agent::toolkits::sys
