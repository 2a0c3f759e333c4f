// Asks the heartbeat tier what to run and what to watch: plugins with the
// watched process names and ports, and the kernel-log rules.
#pragma once

#include <cstdint>
#include <stop_token>

namespace agent::plugins {
class PluginRegistry;
}

namespace agent::cron {

// One round of both requests. A failed request changes nothing; an answer is
// applied whole: the registry, then the watched lists, or the rule list and
// then its loaded flag.
void supplyOnce(plugins::PluginRegistry& registry);

// Task body: one round at once, then one every heartbeat.conf_interval
// seconds (read once; below 1 means 300), until `stop` asks to stop.
void UpdatePluginsAndConf(std::stop_token stop = {});

}  // namespace agent::cron
