// An HTTP server whose requests must arrive whole within a deadline and within
// bounds of size. The library only limits each read, so a client trickling a
// byte at a time would hold a connection thread forever, and it keeps every
// header line and chunked body byte it is sent.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "agent/http/server/connection_slots.h"
#include "agent/http/server/server_limits.h"
#include "common/file/unique_fd.h"

namespace agent::http {

class DeadlineServer : public httplib::Server {
 public:
  // Serves each connection on its own thread, at most
  // `limits.max_connections` at once.
  explicit DeadlineServer(const ServerLimits& limits = {});
  DeadlineServer(const DeadlineServer&) = delete;
  DeadlineServer& operator=(const DeadlineServer&) = delete;

  // Binds to `host:port` and listens with a queue deep enough that a burst
  // of connections waits for a place instead of having its handshakes
  // dropped (the library's queue holds 5, and a dropped client retries only
  // after a second or more).
  bool Bind(const std::string& host, int port);

  // Stops listening and ends idle keep-alive connections at once. Use it
  // instead of the library's stop(), after which an idle connection only
  // notices at its next periodic look (seconds).
  void Stop();

 private:
  // Serves the connection's requests as the library does, through a stream
  // that answers 408, 413 or 431 and ends the connection once a request
  // overruns its time or size.
  bool process_and_close_socket(socket_t sock) override;
  bool Serve(socket_t sock);

  const ServerLimits limits_;
  ConnectionSlots slots_;
  // Readable once Stop ran: idle connections wait on it beside their socket
  // instead of waking every few milliseconds to look at the listener.
  const common::file::UniqueFd stop_fd_;
};

}  // namespace agent::http
