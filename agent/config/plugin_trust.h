// Whether the way plugin scripts reach the agent can be trusted: the script
// from plugin.wget, its checksum from the heartbeat tier.
#pragma once

#include "agent/config/config.h"

namespace agent::config {

// True while the heartbeat tier is spoken to in plain text (heartbeat.tls
// unset).
bool HeartbeatTierIsPlainText(const GlobalConfig& cfg);

// True when plugin.wget is plain http and the heartbeat tier plain text: both
// the script and the checksum it is checked against can be changed on the way.
bool PluginsUnauthenticated(const GlobalConfig& cfg);

// One WARN line when PluginsUnauthenticated holds; true when it was written.
bool WarnUnauthenticatedPlugins(const GlobalConfig& cfg);

}  // namespace agent::config
