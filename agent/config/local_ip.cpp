/*
 * Finds the address the agent gives as its own and stores it in the configuration. A private
 * listen address from sshd_config wins; failing that, the ZooKeeper entries are dialled in order
 * and the local end of the first connection is taken. InitLocalIp publishes the result through
 * UpdateConfig, or ends the process when nothing was found. The configuration with its zk list
 * must be set before this runs, as the entries are read from Config().
 */
#include "agent/config/local_ip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/config/config.h"
#include "common/base/clock.h"
#include "common/base/fatal_exit.h"
#include "common/base/stderr_line.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::config {
namespace {

// The pause follows every failed attempt, the tenth included, so an entry that fails costs 10 x 6
// = 60 seconds in pauses alone, besides the time spent dialling.
constexpr int kDialAttempts = 10;
constexpr std::chrono::seconds kDialTimeout{10};
constexpr std::chrono::seconds kDialPause{6};

// The mapped form is ten zero bytes, two of 0xff, then the IPv4 address in bytes 12 to 15, which
// is where isPriviteIP looks for it.
bool IsV4(const IP& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

// Empty pieces are kept: "a,,b" gives three pieces, and an empty text gives one empty piece.
std::vector<std::string> SplitAll(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const auto pos = s.find(sep);
    out.emplace_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

// "[::1]:2181" gives "::1" and "2181", and ":2181" gives an empty host. The port is not checked to
// be a number here; getaddrinfo gets it as it stands.
common::Status SplitHostPort(const std::string& address, std::string* host, std::string* port) {
  const auto missing_port = [&] { return common::Status::Error("address " + address + ": missing port in address"); };
  if (address.empty()) return common::Status::Error("missing address");
  std::size_t colon;
  if (address[0] == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos) return common::Status::Error("address " + address + ": missing ']' in address");
    // The bounds test comes first, so an address that ends in ']' is not read past its end.
    if (close + 1 >= address.size() || address[close + 1] != ':') return missing_port();
    *host = address.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string::npos) return missing_port();
    // The first and last colon differ, so there are several. An IPv6 address needs brackets, as
    // its own colons could not be told from the one before the port.
    if (address.find(':') != colon) return common::Status::Error("address " + address + ": too many colons in address");
    *host = address.substr(0, colon);
  }
  *port = address.substr(colon + 1);
  if (port->empty()) return missing_port();
  return {};
}

std::string SockaddrText(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(in->sin_port));
  }
  // Any family other than AF_INET is read as IPv6, so callers must pass one of these two.
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
  return "[" + std::string(buf) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

// Connects `fd` (non-blocking) to `ai` by `deadline`; the error text on failure.
std::optional<std::string> ConnectBy(int fd, const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return std::nullopt;
  // EINPROGRESS is how a non-blocking connect says that it has started; any other error is final.
  if (errno != EINPROGRESS) return std::string("connect: ") + std::strerror(errno);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must be caught before poll, which takes a negative timeout as no limit at all. Less than a
    // millisecond left rounds down to 0 and counts as run out.
    if (left.count() <= 0) return std::string("i/o timeout");
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A signal only interrupts the wait; the next round works out the remaining time again, so
    // signals cannot extend the deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("poll: ") + std::strerror(errno);
    if (n == 0) continue;  // the deadline check above reports the timeout
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket only means that the attempt has ended. SO_ERROR tells whether it succeeded
    // (0) or why it failed.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    if (err != 0) return std::string("connect: ") + std::strerror(err);
    return std::nullopt;
  }
}

}  // namespace

std::optional<IP> parseIP(std::string_view text) {
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string s(text);
  IP ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], &v4, 4);
    return ip;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

bool isPriviteIP(const IP& ip) {
  const bool v4 = IsV4(ip);
  static constexpr IP kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool loopback = v4 ? ip[12] == 127 : ip == kLoopback6;
  const bool ll_multicast =
      v4 ? (ip[12] == 224 && ip[13] == 0 && ip[14] == 0) : (ip[0] == 0xff && (ip[1] & 0x0f) == 0x02);
  // The mask keeps the top two bits of the second byte, which makes the IPv6 range fe80::/10: fe80
  // to febf match, fec0 does not.
  const bool ll_unicast = v4 ? (ip[12] == 169 && ip[13] == 254) : (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80);
  if (loopback || ll_multicast || ll_unicast || !v4) return false;
  return ip[12] == 10 || (ip[12] == 172 && ip[13] >= 16 && ip[13] <= 31) || (ip[12] == 192 && ip[13] == 168);
}

bool checkAddr(std::string_view text) {
  if (text == "0.0.0.0" || text == "::" || text.empty()) return false;
  const auto ip = parseIP(text);
  return ip && isPriviteIP(*ip);
}

std::optional<std::string> getSSHAddr() {
  const std::string path = common::file::HostPath("/etc/ssh/sshd_config");
  auto text = common::file::ToString(path);
  if (!text) {
    corvane::log::ERRORF("[config][getSSHAddr] read %s failed:%s\n", path, text.error());
    return std::nullopt;
  }
  return SshListenAddress(*text);
}

std::optional<std::string> SshListenAddress(std::string_view text) {
  common::file::LineReader reader(text);
  std::string_view raw;
  while (reader.ReadLine(raw)) {
    const std::string_view line = common::file::TrimSpaces(raw);
    if (line.size() < 13 || line.substr(0, 13) != "ListenAddress") continue;
    const auto parts = SplitAll(line, ' ');
    if (parts.size() == 2 && checkAddr(parts[1])) return parts[1];
  }
  return std::nullopt;
}

// The connection carries no data. It is made so that the kernel chooses the local address for the
// route to the server, which getsockname then reports.
common::Result<std::string> dialLocalAddr(const std::string& address, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string prefix = "dial tcp " + address + ": ";
  std::string host, port;
  if (auto st = SplitHostPort(address, &host, &port); !st) return common::Status::Error("dial tcp: " + st.error());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // With a null host and no AI_PASSIVE flag, getaddrinfo gives the loopback address.
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) return common::Status::Error(prefix + "lookup " + host + ": " + ::gai_strerror(rc));

  std::string last_error = "no address";
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    // Non-blocking, so that ConnectBy can bound the wait; close-on-exec, so that a program started
    // meanwhile does not inherit it. The descriptor closes at the end of each round.
    common::file::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd.valid()) {
      last_error = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    // All addresses of the host share one deadline, so one that does not answer can use up the
    // time of those after it.
    auto err = ConnectBy(fd.get(), ai, deadline);
    if (!err) {
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      const bool named = ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0;
      // Saved at once, because freeaddrinfo may change errno before the message is built.
      const int name_errno = errno;
      ::freeaddrinfo(res);
      if (!named) return common::Status::Error(prefix + "getsockname: " + std::strerror(name_errno));
      return SockaddrText(local);
    }
    last_error = *err;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  ::freeaddrinfo(res);
  return common::Status::Error(prefix + last_error);
}

std::string hostOfLocalAddr(std::string_view local) {
  if (!local.empty() && local[0] == '[') {
    const auto close = local.find(']');
    return std::string(local.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(local.substr(0, local.find(':')));
}

std::optional<std::string> findLocalIp(bool announce) {
  if (auto ssh = getSSHAddr()) {
    corvane::log::INFOF("[INFO][config][InitLocalIp] Get ssh Addr:%s\n", *ssh);
    return ssh;
  }
  // The pieces are copies, so they stay valid after the snapshot returned by Config() is released.
  for (const std::string& entry : SplitAll(Config()->zk, ',')) {
    for (int attempt = 0; attempt < kDialAttempts; ++attempt) {
      auto local = dialLocalAddr(entry, kDialTimeout);
      if (!local) {
        common::Stderrln("[ERROR][config][InitLocalIp] get local addr failed", local.error(), "dial count:", attempt);
        common::SleepFor(kDialPause);
        continue;
      }
      std::string ip = hostOfLocalAddr(*local);
      // `announce` sends the success line to stderr instead of the log; failures of a dial go to
      // stderr either way.
      if (announce) {
        common::Stderrln("[INFO][config][InitLocalIp] get local ip success:", ip);
      } else {
        corvane::log::INFO("[INFO][config][InitLocalIp] get local ip success:", ip);
      }
      return ip;
    }
    common::Stderrln("[ERROR][config][InitLocalIp] get local addr failed after 60s,zk=", entry);
  }
  return std::nullopt;
}

void InitLocalIp(bool announce) {
  auto ip = findLocalIp(announce);
  if (!ip) {
    common::Stderrln("[ERROR][config][InitLocalIp] get local addr failed from all zk in ZkList");
    common::FatalExit(1);
  }
  // Changes only `ip` in a copy of the current snapshot, so other settings updated in the meantime
  // are kept.
  UpdateConfig([&](GlobalConfig& c) { c.ip = *ip; });
}

}  // namespace agent::config
