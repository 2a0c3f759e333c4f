// Space and inode use of the mounted file systems admitted by the
// collector.filesys lists.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Absent when the mounts cannot be listed or no mount yielded a value.
CollectResult DfMetrics();

}  // namespace agent::funcs
