// The two HTTP listeners (host address and loopback) over one route table.
#pragma once

#include <memory>
#include <string>

#include "agent/http/server/deadline_server.h"
#include "agent/http/server/router.h"
#include "agent/http/server/server_limits.h"
#include "common/base/result.h"

namespace agent::http {

inline constexpr int kKeepAliveSeconds = 60;
// Requests served on one keep-alive connection before it is closed. The
// library's default of 5 made every fifth request of a scraper or pusher pay
// a new connection and thread; idle time-out and connection limit bound it.
inline constexpr std::size_t kKeepAliveMaxRequests = 1000;

class Listeners {
 public:
  explicit Listeners(std::shared_ptr<const Router> router, const ServerLimits& limits = {});
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // Binds one listener; the error reads as a failed listen on `addr:port`.
  common::Status BindHost(const std::string& addr, int port);
  common::Status BindLoopback(const std::string& addr, int port);

  // Serve a bound listener until Stop (or a failure); blocking.
  void ServeHost();
  void ServeLoopback();

  // Both listeners accept connections.
  bool Running() const;

  // Stops both listeners; idle keep-alive connections end at once.
  void Stop();

 private:
  std::shared_ptr<const Router> router_;
  std::unique_ptr<DeadlineServer> host_;
  std::unique_ptr<DeadlineServer> loopback_;
};

}  // namespace agent::http
