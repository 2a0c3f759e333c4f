// Detection of the host's own address: a private SSH listen address, or the
// local side of a TCP connection to a ZooKeeper server.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace agent::config {

// An IP address in 16-byte form; IPv4 addresses are held IPv4-mapped.
using IP = std::array<uint8_t, 16>;

// Parses a dotted IPv4 or a textual IPv6 address.
std::optional<IP> parseIP(std::string_view text);
// True for IPv4 (or IPv4-mapped) addresses in 10/8, 172.16/12 and 192.168/16.
bool isPriviteIP(const IP& ip);
// False for "0.0.0.0", "::", "" and texts that are no address; otherwise isPriviteIP.
bool checkAddr(std::string_view text);
// The first `ListenAddress <addr>` line of the host's sshd_config whose
// address passes checkAddr.
std::optional<std::string> getSSHAddr();
// The same over the text of an sshd_config file.
std::optional<std::string> SshListenAddress(std::string_view text);

// Opens a TCP connection to `address` (host:port or [host]:port) within
// `timeout`, closes it and returns its local address (ip:port, [ip]:port for IPv6).
common::Result<std::string> dialLocalAddr(const std::string& address, std::chrono::milliseconds timeout);
// The address part of a local address text.
std::string hostOfLocalAddr(std::string_view local);
// InitLocalIp without the final failure: the address found, or nullopt when
// every ZooKeeper entry failed (after its lines were written).
std::optional<std::string> findLocalIp(bool announce);

}  // namespace agent::config
