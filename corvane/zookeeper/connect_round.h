// Follows one handle's connection attempts through the client's log lines.
// The client retries at once on its own (the next server of its list, or the
// same one every ~67 ms), so pacing is ours to do: a handle is given one
// attempt, and a failed one is reported so the handle can be closed and the
// next attempt made after a pause.
#pragma once

#include <string_view>

namespace corvane::zookeeper {

class ConnectRound {
 public:
  enum class Event {
    kNone,
    // An established connection broke: the client will try the next server.
    kLoss,
    // An attempt failed (refused, timed out, or closed before the handshake
    // ended); reported once until the next established session.
    kFailed,
  };

  // Feeds one client log line (whole, or from "ZOO_" on).
  Event OnLine(std::string_view line);
  // A session was established: a later loss starts over.
  void Established();

 private:
  bool established_ = false;
  bool reported_ = false;
};

}  // namespace corvane::zookeeper
