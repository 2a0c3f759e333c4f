// `agent -status`: asks the agent on this host for its figures over loopback
// and prints the report.
#pragma once

#include <string>

namespace agent::status {

// Reads the configuration at `cfg_path` for the local port, fetches the
// figures, prints the report to standard output and returns the exit status
// (the Health value).
int StatusMode(const std::string& cfg_path);

}  // namespace agent::status
