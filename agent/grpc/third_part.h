// Forwarding a producer's own transfer request (the upload route): one call on
// a connection of its own, with the producer's token. gRPC stays behind this header.
#pragma once

#include "agent/model/upload_request.h"

namespace agent::grpc {

// Fills an empty Ip and SessionId of `request` in place, so a gray forwarding
// after it carries the same ones. `retry` 0 logs the request.
model::UploadResult ThirdPartUpload(model::UploadRequest& request, int retry);
model::UploadResult ThirdPartGaryUpload(model::UploadRequest& request, int retry);

}  // namespace agent::grpc
