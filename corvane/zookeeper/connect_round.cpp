#include "corvane/zookeeper/connect_round.h"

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

ConnectRound::Event ConnectRound::OnLine(std::string_view line) {
  const std::string_view text = Text(line);
  if (text.rfind("session establishment complete", 0) == 0) {
    Established();
    return Event::kNone;
  }
  // Every failed connect, refused, timed out or closed before the handshake
  // ended, is reported as "Socket <address> zk retcode=<rc>, ...".
  constexpr std::string_view kSocket = "Socket ";
  if (text.rfind(kSocket, 0) != 0 || text.find(" zk retcode=") == std::string_view::npos) return Event::kNone;
  // The first failure after an established session is the loss of that
  // connection, not an attempt.
  if (established_) {
    established_ = false;
    return Event::kLoss;
  }
  if (reported_) return Event::kNone;
  reported_ = true;
  return Event::kFailed;
}

void ConnectRound::Established() {
  established_ = true;
  reported_ = false;
}

}  // namespace corvane::zookeeper
