#include "agent/grpc/dial.h"

#include <grpcpp/grpcpp.h>

namespace agent::grpc {

common::Result<ChannelPtr> DialPooled(const std::string& addr) {
  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel = ::grpc::CreateCustomChannel(addr, ::grpc::InsecureChannelCredentials(), args);
  if (!channel) return common::Status::Error("cannot create channel to " + addr);
  return channel;
}

common::Result<ChannelPtr> DialOneOff(const std::string& addr) {
  auto channel = ::grpc::CreateChannel(addr, ::grpc::InsecureChannelCredentials());
  if (!channel) return common::Status::Error("cannot create channel to " + addr);
  return channel;
}

}  // namespace agent::grpc
