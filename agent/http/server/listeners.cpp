#include "agent/http/server/listeners.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "agent/config/config.h"

namespace agent::http {
namespace {

constexpr std::size_t kSmallestCompressed = 1024;

bool RemoteAdmin() { return config::Config()->http.remote_admin; }

std::unique_ptr<DeadlineServer> NewServer(std::shared_ptr<const Router> router, const ServerLimits& limits) {
  auto svr = std::make_unique<DeadlineServer>(limits);
  svr->set_keep_alive_timeout(kKeepAliveSeconds);
  svr->set_keep_alive_max_count(kKeepAliveMaxRequests);
  // An answer larger than the stream's buffer leaves in pieces: without this
  // a keep-alive client waits out the peer's delayed acknowledgement.
  svr->set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second agent
  // share the port instead of failing to bind.
  svr->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A miss, a redirect or a forbidden peer is answered before the body is read.
  svr->set_pre_routing_handler([router](const httplib::Request& req, httplib::Response& res) {
    return router->AnswerUnrouted(req, res, RemoteAdmin()) ? httplib::Server::HandlerResponse::Handled
                                                           : httplib::Server::HandlerResponse::Unhandled;
  });
  // A request that passed the step above reaches its handler through the
  // router; the library reads the body first (within the body limit).
  auto serve = [router](const httplib::Request& req, httplib::Response& res) {
    router->Serve(req, res, RemoteAdmin());
    // The library compresses every text answer the client accepts gzip for;
    // a short one only grows, and its compressor costs more than the request.
    // The request is the library's own non-const object, so dropping the
    // header here is defined.
    if (res.body.size() < kSmallestCompressed) const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  };
  const std::string any = "/.*";
  svr->Get(any, serve);
  svr->Post(any, serve);
  svr->Put(any, serve);
  svr->Patch(any, serve);
  svr->Delete(any, serve);
  svr->Options(any, serve);
  return svr;
}

common::Status Bind(DeadlineServer& svr, const std::string& addr, int port) {
  errno = 0;
  if (svr.Bind(addr, port)) return {};
  const int err = errno;
  return common::Status::Error("listen tcp " + addr + ":" + std::to_string(port) +
                               ": bind: " + (err ? std::strerror(err) : "cannot listen"));
}

}  // namespace

Listeners::Listeners(std::shared_ptr<const Router> router, const ServerLimits& limits)
    : router_(std::move(router)), host_(NewServer(router_, limits)), loopback_(NewServer(router_, limits)) {}

Listeners::~Listeners() { Stop(); }

common::Status Listeners::BindHost(const std::string& addr, int port) { return Bind(*host_, addr, port); }
common::Status Listeners::BindLoopback(const std::string& addr, int port) { return Bind(*loopback_, addr, port); }

void Listeners::ServeHost() { host_->listen_after_bind(); }
void Listeners::ServeLoopback() { loopback_->listen_after_bind(); }

bool Listeners::Running() const { return host_->is_running() && loopback_->is_running(); }

void Listeners::Stop() {
  host_->Stop();
  loopback_->Stop();
}

}  // namespace agent::http
