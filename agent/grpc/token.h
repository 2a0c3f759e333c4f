#pragma once

namespace agent::grpc {

// Start-up check of transfer.token: one warning line when it is empty.
// Returns true when the warning was written.
bool WarnEmptyToken();

}  // namespace agent::grpc
