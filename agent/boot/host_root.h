// The host root taken from the environment: every reader of /proc, /sys and
// /etc then opens its files under that folder instead of the running host's
// (a host's files mounted into a container, or a captured tree for a test run).
#pragma once

#include <string>

#include "common/base/result.h"

namespace agent::boot {

// The variable naming the root; unset or empty keeps the running host.
inline constexpr const char* kHostRootVariable = "SW_HOST_ROOT";

// Sets the host root from `value` (the variable's text, null when unset).
// Returns the root in effect ("" for the running host), or an error when the
// value names no directory: reading the running host instead would pass its
// figures off as the named tree's.
common::Result<std::string> UseHostRoot(const char* value);

}  // namespace agent::boot
