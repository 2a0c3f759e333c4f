// First-line fields of kernel files such as /proc/sys/fs/file-nr, and the
// wildcard hard "nofile" line of a PAM limits file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Mode 0: the fields of the first line. Mode 1: the fields of the first line
// that is exactly "*" "hard" "nofile" <value>. Any other mode, an empty text
// in mode 0 or no such line in mode 1 gives the error "bad mode".
common::Result<std::vector<std::string>> ParseOpenFileStat(std::string_view text, int mode);
// The same over the file at host path `path` (under the host root).
common::Result<std::vector<std::string>> getSysOpenFileStat(const std::string& path, int mode);

}  // namespace agent::toolkits::sys
