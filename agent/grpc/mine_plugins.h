// The heartbeat tier's answers about what to run and what to watch: plugin
// descriptions with the watched process names and ports, and kernel-log rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/model/plugin_item.h"
#include "common/base/result.h"

namespace skywatch3 {
class KernelLogConfResponse;
}

namespace agent::grpc {

// The version the agent reports when asking for its plugins.
inline constexpr const char* kAgentVersion = "2.3.2";

struct PluginsAnswer {
  std::vector<model::PluginItem> Items;
  std::vector<std::string> Processes;
  std::vector<uint32_t> Ports;
};

// "/skywatch3.HeartBeater/MinePlugins" with {Ip, a fresh SessionId, AgentVersion}.
common::Result<PluginsAnswer> MinePlugins();

// "/skywatch3.HeartBeater/KernelLogConf" with {Ip, a fresh SessionId, TimeStamp now}.
common::Result<std::shared_ptr<const skywatch3::KernelLogConfResponse>> KernelLogConf();

}  // namespace agent::grpc
