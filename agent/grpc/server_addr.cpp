/*
 * Picks a server address, either a configured one or an instance from the name service.
 */
#include "agent/grpc/server_addr.h"

#include "corvane/log/log.h"
#include "corvane/nameservice/name_container.h"

namespace agent::grpc {

std::optional<std::string> NameServiceAddr(const std::string& short_name, const char* failure_log) {
  const auto inst = corvane::nameservice::GetInstance(short_name);
  if (!inst) {
    // Written as it stands, without the short name, so the caller's text must say which lookup
    // failed.
    corvane::log::ERROR(failure_log);
    return std::nullopt;
  }
  return inst->ip + ":" + std::to_string(inst->port);
}

std::optional<std::string> TransferAddr(const std::string& fixed, const char* failure_log) {
  // A fixed address is returned unchecked and skips the name service.
  if (!fixed.empty()) return fixed;
  return NameServiceAddr("transferns", failure_log);
}

}  // namespace agent::grpc
