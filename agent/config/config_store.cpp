/*
 * Keeps the current configuration as an immutable snapshot that readers load and writers replace
 * as a whole. A reader's ConfigPtr therefore never changes under it; a later Config() call is
 * needed to see an update. The path of the configuration file has its own mutex.
 */
#include "agent/config/config.h"
#include "common/base/shared_slot.h"

namespace agent::config {
namespace {
common::SharedSlot<const GlobalConfig> g_current{std::make_shared<const GlobalConfig>()};
std::mutex g_write_mu;
std::mutex g_file_mu;
std::string g_config_file;
}  // namespace

ConfigPtr Config() { return g_current.load(); }

void SetConfig(GlobalConfig cfg) {
  std::lock_guard lk(g_write_mu);
  g_current.store(std::make_shared<const GlobalConfig>(std::move(cfg)));
}

void UpdateConfig(const std::function<void(GlobalConfig&)>& mutate) {
  // Held from load to store: otherwise two updates could start from the same snapshot and one
  // would be lost. `mutate` must not call SetConfig or UpdateConfig, since the mutex is not
  // recursive.
  std::lock_guard lk(g_write_mu);
  GlobalConfig copy = *g_current.load();
  mutate(copy);
  g_current.store(std::make_shared<const GlobalConfig>(std::move(copy)));
}

std::string ConfigFile() {
  std::lock_guard lk(g_file_mu);
  return g_config_file;
}

void SetConfigFile(const std::string& path) {
  std::lock_guard lk(g_file_mu);
  g_config_file = path;
}

}  // namespace agent::config
