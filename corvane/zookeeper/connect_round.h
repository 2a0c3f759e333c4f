// Follows one handle's connection attempts through the client's log lines and
// tells when a whole round over the server list has failed. The client itself
// retries at once with more than one server (and keeps to one dead server of
// a pair), or every ~67 ms with one, so pacing is ours to do.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace corvane::zookeeper {

class ConnectRound {
 public:
  // `addresses`: how many addresses the server list resolves to (at least 1).
  explicit ConnectRound(int addresses) : addresses_(addresses < 1 ? 1 : addresses) {}

  // Feeds one client log line (whole, or from "ZOO_" on). True once per
  // failed round, on the line that completed it: every address failed at
  // least once, or the client kept failing on some of them for twice the
  // list's length, since the last established session.
  bool OnLine(std::string_view line);
  // A session was established: a later loss starts a new round.
  void Established();

 private:
  int addresses_;
  bool established_ = false;
  bool reported_ = false;
  int failures_ = 0;
  std::set<std::string, std::less<>> failed_;
};

// How many addresses the client will try for "host:port,host:port": an IP
// address counts once, a host name as many times as it resolves (once when it
// does not).
int AddressCount(std::string_view servers);

}  // namespace corvane::zookeeper
