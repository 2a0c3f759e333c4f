// The watched process names and ports. Both start empty and are replaced whole
// by their supplier; collectors take a snapshot per pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace agent::funcs {

using ProcessList = std::vector<std::string>;
using PortList = std::vector<uint32_t>;

std::shared_ptr<const ProcessList> Processes();
std::shared_ptr<const PortList> Ports();

void SetProcesses(ProcessList names);
void SetPorts(PortList ports);

}  // namespace agent::funcs
