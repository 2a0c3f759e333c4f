// Standard output of one shell command line, under the child-command guard.
#pragma once

#include <chrono>
#include <string>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Runs `sh -c cmdStr` (sh found on PATH; stdin and stderr on the null device)
// and returns all it wrote to standard output. A non-zero exit status, a failed
// start or a time-out is an error, and any output is discarded.
common::Result<std::string> getCmdOutBytes(const std::string& cmdStr,
                                           std::chrono::nanoseconds timeout = std::chrono::seconds(3));

}  // namespace agent::toolkits::sys
