// An HTTP server whose requests must arrive whole within a deadline. The
// library only limits each read, so a client trickling a byte at a time would
// hold a connection thread forever.
#pragma once

#include <httplib.h>

#include <chrono>

namespace agent::http {

// Request line, headers and body must all be read within this time.
inline constexpr std::chrono::seconds kRequestDeadline{30};

class DeadlineServer : public httplib::Server {
 public:
  explicit DeadlineServer(std::chrono::milliseconds request_deadline = kRequestDeadline)
      : request_deadline_(request_deadline) {}

 private:
  // Serves the connection's requests as the library does, through a stream
  // that answers 408 and ends the connection once a request overruns.
  bool process_and_close_socket(socket_t sock) override;

  const std::chrono::milliseconds request_deadline_;
};

}  // namespace agent::http
