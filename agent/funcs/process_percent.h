// Task count against the kernel's pid limit.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Absent on failure (logged here); see the .cpp for the values.
CollectResult ProcessPercent();

}  // namespace agent::funcs
