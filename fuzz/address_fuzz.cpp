// Host addresses from outside text: the sshd_config listen-address loop, the
// address parser under it, and the host part of a local address. An address
// the loop returns passes the same check on its own and is a piece of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/config/local_ip.h"
#include "fuzz/quiet_log.h"

namespace config = agent::config;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto addr = config::SshListenAddress(text)) {
    if (!config::checkAddr(*addr) || text.find(*addr) == std::string_view::npos) std::abort();
  }
  if (const auto ip = config::parseIP(text)) (void)config::isPriviteIP(*ip);
  (void)config::hostOfLocalAddr(text);
  return 0;
}
