// One socket of the kernel's TCP or UDP tables, as the socket collectors use it.
#pragma once

#include <cstdint>

namespace agent::toolkits::sys {

enum class SockProto : uint8_t { kTcp, kUdp };

struct SockEntry {
  SockProto proto = SockProto::kTcp;
  uint8_t state = 0;  // the kernel's TCP state number (1 established, 6 time-wait, 8 close-wait, 10 listen)
  uint32_t local_port = 0;
  uint32_t remote_port = 0;
};

}  // namespace agent::toolkits::sys
