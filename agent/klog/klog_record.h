// The follower's position record: the decimal Unix second of the last kernel
// line it processed, kept across restarts.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/result.h"

namespace agent::klog {

// Option 0 reads the record at `path` (the text before the first space as a
// signed decimal), option 1 writes `value` to it (created 0600, truncated),
// any other option fails with "bad option". Read and write failures are
// logged here.
common::Result<int64_t> readOrWriteData(int64_t value, int option, const std::string& path);

}  // namespace agent::klog
