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
  explicit DeadlineServer(std::chrono::milliseconds request_deadline = kRequestDeadline);
  ~DeadlineServer() override;
  DeadlineServer(const DeadlineServer&) = delete;
  DeadlineServer& operator=(const DeadlineServer&) = delete;

  // Stops listening and ends idle keep-alive connections at once. Use it
  // instead of the library's stop(), after which an idle connection only
  // notices at its next periodic look (seconds).
  void Stop();

 private:
  // Serves the connection's requests as the library does, through a stream
  // that answers 408 and ends the connection once a request overruns.
  bool process_and_close_socket(socket_t sock) override;

  const std::chrono::milliseconds request_deadline_;
  // Readable once Stop ran: idle connections wait on it beside their socket
  // instead of waking every few milliseconds to look at the listener.
  const int stop_fd_;
};

}  // namespace agent::http
