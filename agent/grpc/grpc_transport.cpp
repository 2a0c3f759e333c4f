/*
 * Fills model::Transport by position, so the functions' order here must match its fields.
 */
#include "agent/grpc/third_part.h"
#include "agent/grpc/transfer.h"

namespace agent::grpc {

model::Transport GrpcTransport() { return {Update, UpdateGary, StringUpdate, ThirdPartUpload, ThirdPartGaryUpload}; }

}  // namespace agent::grpc
