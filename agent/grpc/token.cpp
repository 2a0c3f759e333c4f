/*
 * Warns about an empty transfer token but stops nothing; the caller decides what to do with the
 * result.
 */
#include "agent/grpc/token.h"

#include "agent/config/config.h"
#include "corvane/log/log.h"

namespace agent::grpc {

bool WarnEmptyToken() {
  if (!config::Config()->transfer.token.empty()) return false;
  corvane::log::WARN("[grpc] transfer.token is empty: requests carry no access token");
  return true;
}

}  // namespace agent::grpc
