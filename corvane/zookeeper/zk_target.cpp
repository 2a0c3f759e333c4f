/*
 * Splits credential text into a scheme and a credential, and words credentials for log lines.
 */
#include "corvane/zookeeper/zk_target.h"

namespace corvane::zookeeper {

common::Result<ZkAuth> ParseZkAuth(std::string_view text) {
  const auto colon = text.find(':');
  // "digest:" has its colon at 6 and size 7, so the empty credential is refused.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return common::Status::Error("expected scheme:credential, e.g. digest:user:password");
  }
  return ZkAuth{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::string AuthDescription(const ZkAuth& auth) {
  if (auth.scheme != "digest") return auth.scheme;
  return "digest user " + auth.credential.substr(0, auth.credential.find(':'));
}

}  // namespace corvane::zookeeper
