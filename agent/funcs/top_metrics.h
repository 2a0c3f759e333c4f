// The leading processes.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Three values per leading process; absent on failure or when none was found.
CollectResult Top();

}  // namespace agent::funcs
