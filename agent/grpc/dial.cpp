#include "agent/grpc/dial.h"

#include <grpcpp/grpcpp.h>

namespace agent::grpc {
namespace {

// The agent's calls are short unary ones: the transport's bandwidth probe
// would answer each received response with a ping round trip and a timer,
// waking the RPC library's threads for nothing.
::grpc::ChannelArguments BaseArgs() {
  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  return args;
}

}  // namespace

common::Result<ChannelPtr> DialPooled(const std::string& addr) {
  ::grpc::ChannelArguments args = BaseArgs();
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = ::grpc::CreateCustomChannel(addr, ::grpc::InsecureChannelCredentials(), args);
  if (!channel) return common::Status::Error("cannot create channel to " + addr);
  return channel;
}

common::Result<ChannelPtr> DialOneOff(const std::string& addr) {
  auto channel = ::grpc::CreateCustomChannel(addr, ::grpc::InsecureChannelCredentials(), BaseArgs());
  if (!channel) return common::Status::Error("cannot create channel to " + addr);
  return channel;
}

}  // namespace agent::grpc
