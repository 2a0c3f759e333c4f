/*
 * Polls the heartbeat tier for work and spreads the answers over the plugin registry, the process
 * and port watch lists, and the kernel-log rules. The two requests are independent: when one
 * fails, its previous settings stay in force and the other is still made.
 */
#include "agent/cron/supplier.h"

#include <chrono>
#include <utility>

#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/funcs/watch_lists.h"
#include "agent/grpc/mine_plugins.h"
#include "agent/klog/klog_conf.h"
#include "agent/plugins/plugin_registry.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cron {

namespace log = corvane::log;

void supplyOnce(plugins::PluginRegistry& registry) {
  if (auto answer = grpc::MinePlugins(); !answer) {
    log::ERRORF("[cron][UpdatePluginsAndConf] MinePlugins failed, plugins and watch lists kept: %s", answer.error());
  } else {
    registry.Apply(answer->Items);
    funcs::SetProcesses(std::move(answer->Processes));
    funcs::SetPorts(std::move(answer->Ports));
  }
  if (auto rules = grpc::KernelLogConf(); !rules) {
    log::ERRORF("[cron][UpdatePluginsAndConf] KernelLogConf failed, rules kept: %s", rules.error());
  } else {
    klog::UpdateKlogConfCache(**rules);
    // Set after the rules are stored, so the flag is not raised ahead of the first list. A later
    // failure does not clear it.
    klog::KlogConfInited = true;
  }
}

void UpdatePluginsAndConf(std::stop_token stop) {
  const int64_t seconds = config::Effective(*config::Config(), "heartbeat.conf_interval");
  const log::TaskRepeatLimit quiet_repeats;
  // The wait comes last, so one round runs even if a stop was already requested.
  do {
    supplyOnce(plugins::Plugins());
  } while (common::SleepFor(std::chrono::seconds(seconds), stop));
}

}  // namespace agent::cron
