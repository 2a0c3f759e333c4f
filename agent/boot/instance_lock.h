// One agent per directory: an exclusive lock on a file in each directory the
// agent writes (resend buffer, log), held for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "common/base/result.h"

namespace agent::boot {

// Name of the lock file inside a locked directory; a dot-file, so the resend
// readers pass over it.
inline constexpr const char* kLockFileName = ".agent.lock";

// Locks every directory of `dirs` (empty ones are passed over, one directory
// named twice is locked once), creating it when missing, and records this
// process's number in the lock file. Fails naming the directory and the
// number of the process that holds it. A lock file that cannot be opened
// (a directory that cannot be created) is not a reason to refuse the start:
// the failure is described in `warnings` and that directory goes unlocked.
common::Status LockDirectories(const std::vector<std::string>& dirs, std::vector<std::string>* warnings);

}  // namespace agent::boot
