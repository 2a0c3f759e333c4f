// Checks of a decoded configuration beyond JSON types, and the time limits
// whose configured value would make every call fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "common/base/result.h"

namespace agent::config {

// The first setting, in file order, the agent cannot work with, as "key:
// expected ..., got ...": `zk` a comma-separated list of host:port,
// `transfer.addr` and `heartbeat.addr` host:port when set (ports 1-65535),
// `ip` an IPv4 or IPv6 address when set, every list expression a valid
// expression, `plugin.ca_file` a readable file of PEM certificates and
// `plugin.user` an existing user, each when set.
common::Status CheckConfig(const GlobalConfig& cfg);

// One text per setting whose value the agent replaces where it reads it
// ("transfer.timeout 0 is below 1, using 10"), in file order of the sections.
std::vector<std::string> ReplacedSettings(const GlobalConfig& cfg);

// Seconds allowed for one transfer or heartbeat call; a value below 1 would
// make every call fail at once, so the table's floor replaces it.
int64_t TransferTimeout(const GlobalConfig& cfg);
int64_t HeartbeatTimeout(const GlobalConfig& cfg);

// log.logtotalsize (MiB) as the logger's bound at every rotation; -1 (no
// bound) when an empty log.logprefix switches the clean-up off.
int64_t LogTotalSize(const GlobalConfig& cfg);

}  // namespace agent::config
