// Open file handles against the smaller of the system and per-process limits.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Absent on failure (logged here); see the .cpp for the values.
CollectResult OpenFileNum();

}  // namespace agent::funcs
