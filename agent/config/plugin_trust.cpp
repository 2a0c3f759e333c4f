/*
 * Judges from the settings alone, without any connection, whether plugin scripts and their
 * checksums both travel unprotected, and logs a warning if so.
 */
#include "agent/config/plugin_trust.h"

#include <strings.h>

#include "agent/config/tls_files.h"
#include "corvane/log/log.h"

namespace agent::config {

bool HeartbeatTierIsPlainText(const GlobalConfig& cfg) { return !TlsOn(cfg.heartbeat.tls); }

bool PluginsUnauthenticated(const GlobalConfig& cfg) {
  const std::string& wget = cfg.plugin.wget;
  return ::strncasecmp(wget.c_str(), "http://", 7) == 0 && HeartbeatTierIsPlainText(cfg);
}

bool WarnUnauthenticatedPlugins(const GlobalConfig& cfg) {
  if (!PluginsUnauthenticated(cfg)) return false;
  corvane::log::WARN(
      "[main] plugin scripts are fetched and checked over unauthenticated channels: plugin.wget is plain http and "
      "the heartbeat tier plain text");
  return true;
}

}  // namespace agent::config
