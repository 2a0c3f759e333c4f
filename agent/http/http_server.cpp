/*
 * Builds the route table once, binds the host address and loopback to the same port, then serves
 * the first on a detached thread and the second on the calling thread. Both binds come before
 * either serve call, so a port taken on one address ends the process before any request is
 * answered. From then on, a serve call that returns is fatal too.
 */
#include "agent/http/http_server.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include "agent/config/config.h"
#include "agent/http/routes/routes.h"
#include "agent/http/server/listeners.h"
#include "common/base/fatal_exit.h"
#include "common/base/stderr_line.h"
#include "common/base/thread_name.h"

namespace agent::http {
namespace {

[[noreturn]] void Fatal(const std::string& error) {
  common::Stderrln("[ERROR][http][StartHttp]", error);
  common::FatalExit(1);
}

}  // namespace

void StartHttp() {
  const auto cfg = config::Config();
  if (!cfg->http.enabled) return;

  auto router = std::make_shared<Router>();
  AddRoutes(*router);
  // Lives as long as the process: its listeners never return normally.
  auto* listeners = new Listeners(router);

  const int port = static_cast<int>(cfg->http.listen_port);
  const std::string host_addr = cfg->ip;
  const std::string loopback_addr = "127.0.0.1";
  common::Stderrln("[INFO][http][StartHttp] http listening", host_addr + ":" + std::to_string(port),
                   loopback_addr + ":" + std::to_string(port));
  if (auto st = listeners->BindHost(host_addr, port); !st) Fatal(st.error());
  if (auto st = listeners->BindLoopback(loopback_addr, port); !st) Fatal(st.error());

  // The detached thread keeps its own copy of the address and a pointer to listeners that are
  // never freed.
  std::thread([listeners, host_addr] {
    common::SetThreadName("http-host");
    listeners->ServeHost();
    Fatal("listener on " + host_addr + " stopped");
  }).detach();
  listeners->ServeLoopback();
  Fatal("listener on " + loopback_addr + " stopped");
}

}  // namespace agent::http
