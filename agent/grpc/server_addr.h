// Choosing the transfer server a send goes to.
#pragma once

#include <optional>
#include <string>

namespace agent::grpc {

// "ip:port" of one random server of `short_name`; nothing, after `failure_log`
// at error level, when the name service has none.
std::optional<std::string> NameServiceAddr(const std::string& short_name, const char* failure_log);

// The normal tier: `fixed` (transfer.addr) when set, else as above for "transferns".
std::optional<std::string> TransferAddr(const std::string& fixed, const char* failure_log);

}  // namespace agent::grpc
