// Apparent size of a directory tree, as a byte-exact disk-usage listing sums it.
#pragma once

#include <cstdint>
#include <string>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Sum of the apparent sizes (st_size) of `dir` and of everything below it,
// each inode counted once. Symbolic links count as themselves and are never
// followed; a subdirectory that cannot be listed counts with its own size.
// Fails only when `dir` itself cannot be examined.
common::Result<uint64_t> DirApparentBytes(const std::string& dir);

}  // namespace agent::toolkits::sys
