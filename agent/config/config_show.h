// The configuration as an operator sees it (/api/config, -check).
#pragma once

#include <string>

#include "agent/config/config.h"

namespace agent::config {

// Every key of the field table in its order, values as the file gave them (no
// floor applied), a secret as "******" when set. The plugin section is shown
// as "Plugin".
std::string ConfigJson(const GlobalConfig& cfg);
// ConfigJson indented by two spaces, with a closing line end.
std::string IndentedConfigJson(const GlobalConfig& cfg);

}  // namespace agent::config
