// The kernel's TCP and UDP socket tables (IPv4 and IPv6) from /proc/net.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/base/result.h"

namespace agent::toolkits::sys {

enum class SockProto : uint8_t { kTcp, kUdp };

struct SockEntry {
  SockProto proto = SockProto::kTcp;
  uint8_t state = 0;  // the kernel's TCP state number (1 established, 6 time-wait, 8 close-wait, 10 listen)
  uint32_t local_port = 0;
  uint32_t remote_port = 0;
};

// Reads /proc/net/tcp, tcp6, udp and udp6. A table file that is missing (no
// IPv6 in the kernel) counts as empty; one that exists but cannot be read,
// fails the reading. Lines that do not parse are passed over.
common::Result<std::vector<SockEntry>> ReadSockets(bool tcp, bool udp);

// Sockets of either protocol, in any state, bound to local port `port`.
int64_t CountLocalPort(const std::vector<SockEntry>& socks, uint32_t port);

struct TcpStateCounts {
  double Established = 0;
  double TimeWait = 0;
  double CloseWait = 0;
};
TcpStateCounts CountTcpStates(const std::vector<SockEntry>& socks);

// TCP sockets of both families by state: "ESTAB", "TIME-WAIT", "CLOSE-WAIT".
common::Result<std::map<std::string, double>> SocketStatSummary();

}  // namespace agent::toolkits::sys
