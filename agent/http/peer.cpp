/*
 * Tells whether an address text names the local host, trying IPv4 before IPv6; text that parses as
 * neither gives false.
 */
#include "agent/http/peer.h"

#include <arpa/inet.h>

#include <string>

namespace agent::http {

bool IsLoopbackPeer(std::string_view addr) {
  const std::string text(addr);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace agent::http
