// Whether the plugin download address answers.
#pragma once

#include <string>

#include "agent/funcs/collector.h"

namespace agent::funcs {

// True when an HTTP GET of `address` gets any answer within 5 s.
bool CheckAddr(const std::string& address);

CollectResult AgentAddrResolution();

}  // namespace agent::funcs
