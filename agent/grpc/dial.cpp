#include "agent/grpc/dial.h"

#include <grpcpp/grpcpp.h>

namespace agent::grpc {
namespace {

// The agent's calls are short unary ones: the transport's bandwidth probe
// would answer each received response with a ping round trip and a timer,
// waking the RPC library's threads for nothing.
::grpc::ChannelArguments BaseArgs(const TierDial& dial) {
  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  if (dial.tls && !dial.server_name.empty()) args.SetSslTargetNameOverride(dial.server_name);
  return args;
}

common::Result<ChannelPtr> Create(const std::string& addr, const TierDial& dial, const ::grpc::ChannelArguments& args) {
  auto channel = ::grpc::CreateCustomChannel(addr, dial.creds, args);
  if (!channel) return common::Status::Error("cannot create channel to " + addr);
  return channel;
}

}  // namespace

common::Result<ChannelPtr> DialPooled(const std::string& addr, const TierDial& dial) {
  ::grpc::ChannelArguments args = BaseArgs(dial);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return Create(addr, dial, args);
}

common::Result<ChannelPtr> DialOneOff(const std::string& addr, Tier tier) {
  const auto dial = CurrentTierDial(tier);
  return Create(addr, *dial, BaseArgs(*dial));
}

}  // namespace agent::grpc
