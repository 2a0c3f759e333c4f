// The files that hold the agent's secrets: the token read from
// transfer.token_file, and the warnings for secrets that other local users
// can read.
#pragma once

#include <string>
#include <vector>

#include "agent/config/config.h"
#include "common/base/result.h"

namespace agent::config {

// The token in `path`: the whole file less one trailing "\n" or "\r\n". An
// empty file (or one holding only the newline), a directory or a file that
// cannot be read is an error naming the path, never the contents.
common::Result<std::string> ReadTokenFile(const std::string& path);

// With transfer.token_file set, replaces transfer.token by the file's token;
// the error starts with the key.
common::Status ApplyTokenFile(GlobalConfig& cfg);

// One text per secret that group or others may read: the configuration file
// at `config_path` when `holds_token` (it gives a non-empty transfer.token),
// and transfer.token_file. Each names the file and the fix.
std::vector<std::string> ReadableSecretWarnings(const GlobalConfig& cfg, const std::string& config_path,
                                                bool holds_token);

}  // namespace agent::config
