// Names the calling thread, so thread lists (top -H, the profiler's thread
// route) show what each thread does. Longer names are cut to the kernel's
// 15 bytes.
#pragma once

#include <string_view>

namespace common {

void SetThreadName(std::string_view name);

}  // namespace common
