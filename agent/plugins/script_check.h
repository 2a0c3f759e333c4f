// Script files in the plugin directory: checksum, download, and the check that
// puts a script with the expected checksum in place before it is run.
#pragma once

#include <cstddef>
#include <string>

#include "common/base/result.h"

namespace agent::plugins {

// Largest script body a download accepts; a server sending more is cut off.
inline constexpr size_t kMaxScriptBytes = 16u << 20;

// MD5 of the whole file as 32 lower-case hexadecimal digits.
common::Result<std::string> FileMd5(const std::string& path);

// Makes sure dir + name exists with checksum `md5`, downloading it from
// plugin.wget when missing or different. A download is kept in a temporary
// file beside the script and renamed into place only once its checksum
// matches, so a bad download is never run and never replaces a good script.
// An entry that is a symbolic link or not a regular file is refused as it
// stands (neither followed, replaced nor made executable): `refused` is set
// and the WARN is written here, once per path until the entry is usable again.
common::Status checkScript(const std::string& dir, const std::string& name, const std::string& md5,
                           bool* refused = nullptr);

// GETs prefix + name (5 s overall, body at most kMaxScriptBytes) into a new
// temporary file in the directory of dir + name; returns that file's path.
common::Result<std::string> downloadScript(const std::string& prefix, const std::string& dir, const std::string& name);

}  // namespace agent::plugins
