// What the channels to a server tier are made with: plain text, or TLS with
// the tier's files (transfer.tls, heartbeat.tls). The gRPC types stay behind
// this header.
#pragma once

#include <memory>
#include <string>

namespace grpc {
class ChannelCredentials;
}

namespace agent::grpc {

enum class Tier { kTransfer, kHeartbeat };

struct TierDial {
  std::shared_ptr<::grpc::ChannelCredentials> creds;
  // The name the server's certificate must carry; empty: the address dialled.
  std::string server_name;
  bool tls = false;
};
using TierDialPtr = std::shared_ptr<const TierDial>;

// The current configuration's dial for `tier`. The same object comes back
// while the tier's TLS settings and files stay the same, so a pooled channel
// made with another one belongs to settings a reload replaced.
TierDialPtr CurrentTierDial(Tier tier);

// "transfer" or "heartbeat", for error lines.
const char* TierName(Tier tier);

}  // namespace agent::grpc
