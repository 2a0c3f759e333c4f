// Whole-file read into a caller-owned buffer, so samplers that read the same
// kernel file every second keep one allocation instead of one per read.
#pragma once

#include <string>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Replaces `buf` with the whole file at `path` (read to end of file, since
// /proc files report no size). The capacity of `buf` is kept. On failure
// `err` (when given) receives the errno.
common::Status ReadFileInto(const char* path, std::string& buf, int* err = nullptr);

}  // namespace agent::toolkits::sys
