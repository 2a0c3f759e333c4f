// Dialling: channels that do not wait for the connection, in plain text or
// over TLS as the tier's settings say (tier_credentials.h).
#pragma once

#include <memory>
#include <string>

#include "agent/grpc/tier_credentials.h"
#include "common/base/result.h"

namespace grpc {
class Channel;
}

namespace agent::grpc {

using ChannelPtr = std::shared_ptr<::grpc::Channel>;

// Pooled connections: proxy off, and a connection of their own (no subchannel
// shared with other channels), so each pooled entry is one real connection.
common::Result<ChannelPtr> DialPooled(const std::string& addr, const TierDial& dial);
// One-off connections to `tier`: the client's defaults, proxy settings from the environment.
common::Result<ChannelPtr> DialOneOff(const std::string& addr, Tier tier);

}  // namespace agent::grpc
