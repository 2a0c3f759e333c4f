// The agent's own health: itself and its update agent, the plugin download
// address, send retries and the resend buffer's volume.
#pragma once

#include <string>

#include "agent/funcs/collector.h"

namespace agent::funcs {

// True when an HTTP GET of `address` gets any answer within 5 s.
bool CheckAddr(const std::string& address);

CollectResult AgentMetrics();
CollectResult AgentAddrResolution();
CollectResult AgentRetry();
CollectResult FilledDataMetrics();

}  // namespace agent::funcs
