#include "corvane/zookeeper/connect_round.h"

#include <netdb.h>
#include <sys/socket.h>

namespace corvane::zookeeper {
namespace {

// The client's lines read "...ZOO_ERROR@<func>@<line>: <text>".
std::string_view Text(std::string_view line) {
  const auto at = line.find("ZOO_");
  if (at == std::string_view::npos) return line;
  const auto colon = line.find(": ", at);
  return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
}

}  // namespace

bool ConnectRound::OnLine(std::string_view line) {
  const std::string_view text = Text(line);
  if (text.rfind("session establishment complete", 0) == 0) {
    Established();
    return false;
  }
  // Every failed connect, refused, timed out or closed before the handshake
  // ended, is reported as "Socket <address> zk retcode=<rc>, ...".
  constexpr std::string_view kSocket = "Socket ";
  if (text.rfind(kSocket, 0) != 0) return false;
  const auto end = text.find(" zk retcode=");
  if (end == std::string_view::npos) return false;
  // The first failure after an established session is the loss of that
  // connection, not an attempt.
  if (established_) {
    established_ = false;
    return false;
  }
  const std::string_view address = text.substr(kSocket.size(), end - kSocket.size());
  if (failed_.find(address) == failed_.end()) failed_.emplace(address);
  ++failures_;
  if (reported_) return false;
  if (static_cast<int>(failed_.size()) < addresses_ && failures_ <= 2 * addresses_) return false;
  reported_ = true;
  return true;
}

void ConnectRound::Established() {
  established_ = true;
  reported_ = false;
  failures_ = 0;
  failed_.clear();
}

int AddressCount(std::string_view servers) {
  int count = 0;
  while (!servers.empty()) {
    const auto comma = servers.find(',');
    std::string_view server = servers.substr(0, comma);
    servers = comma == std::string_view::npos ? std::string_view() : servers.substr(comma + 1);
    const auto colon = server.rfind(':');
    std::string host(server.substr(0, colon));
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int n = 0;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
      for (addrinfo* a = found; a != nullptr; a = a->ai_next) ++n;
      freeaddrinfo(found);
    }
    count += n > 0 ? n : 1;
  }
  return count;
}

}  // namespace corvane::zookeeper
