// The kernel's TCP and UDP socket tables (IPv4 and IPv6).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/toolkits/sys/sock_entry.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

// The TCP sockets of both families and/or the UDP tables /proc/net/udp and
// udp6. TCP comes from the kernel's socket diagnostics on the real host (one
// walk of the connection hash for both families), and from /proc/net/tcp and
// tcp6 under a fixture root or when that interface is refused. A table file
// that is missing (no IPv6 in the kernel) counts as empty; one that exists
// but cannot be read, fails the reading. Lines that do not parse are passed
// over.
common::Result<std::vector<SockEntry>> ReadSockets(bool tcp, bool udp);

// /proc/net/tcp and tcp6 under the host root, read as text.
common::Result<std::vector<SockEntry>> ReadTcpTableFiles();

// Off by default (tests change tables between calls); the agent turns it on
// at start, so the port and TCP-state rows of one tick share one TCP reading.
void ShareSocketTables(bool on);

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
