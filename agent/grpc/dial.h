// Dialling: plain-text channels that do not wait for the connection.
#pragma once

#include <memory>
#include <string>

#include "common/base/result.h"

namespace grpc {
class Channel;
}

namespace agent::grpc {

using ChannelPtr = std::shared_ptr<::grpc::Channel>;

// Pooled connections: proxy off, and a connection of their own (no subchannel
// shared with other channels), so each pooled entry is one real connection.
common::Result<ChannelPtr> DialPooled(const std::string& addr);
// One-off connections: the client's defaults, proxy settings from the environment.
common::Result<ChannelPtr> DialOneOff(const std::string& addr);

}  // namespace agent::grpc
