// The C client's log lines: written to our logger (each distinct line at most
// once per 30 s), and handed to the session whose handle wrote them. The
// client's log callback carries no context, so each open handle is given a
// callback function of its own, bound to one of a fixed set of slots.
#pragma once

#include <zookeeper/zookeeper.h>

#include <string_view>

namespace corvane::zookeeper {

// Receives the log lines of one handle, on whichever of the client's threads
// wrote them.
class ClientLineSink {
 public:
  virtual ~ClientLineSink() = default;
  virtual void OnClientLine(std::string_view line) = 0;
};

// Sets the client's log level and stops logging at process exit; called
// before the first handle is opened.
void InitClientLogging();

// Writes one client line to our log: errors at warning level and the rest at
// debug level, repeats held back.
void ClientLogLine(const char* message);

// A callback for zookeeper_init2 that logs and hands each line to `sink`;
// nullptr when every slot is in use. Release it once the handle is closed.
log_callback_fn AcquireLogSlot(ClientLineSink* sink);
void ReleaseLogSlot(log_callback_fn callback);

}  // namespace corvane::zookeeper
