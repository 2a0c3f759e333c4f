// Both listeners on a free loopback port (host listener on 127.0.0.2) over the
// agent's route table plus test routes, and a client for each.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "agent/config/config.h"
#include "agent/http/routes/routes.h"
#include "agent/http/server/listeners.h"
#include "tests/support/free_port.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace agent::http {

// A port free on 127.0.0.1 and 127.0.0.2 at the moment of the call.
inline int FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = testsupport::UnusedPort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding without listening is enough to learn whether the port is free, and the close gives
    // it back for the listener. If the socket could not be made, the bind fails too and the
    // attempt counts as a taken port.
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return port;
  }
  // Zero means no port was found; Start asserts on it before anything is bound.
  return 0;
}

class HttpTest : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "127.0.0.2";

  void SetUp() override {
    config::GlobalConfig cfg;
    cfg.ip = kHost;
    cfg.http.enabled = true;
    cfg.transfer.ns = "/skywatch3/transfer";
    cfg.transfer.token = "secret-token";
    cfg.log.logdir = dir_ / "log";
    cfg.log.loglevel = "DEBUG";
    // The configuration is set before Start, so the routes and listeners are built with it in
    // place.
    config::SetConfig(cfg);
    Start();
  }

  void TearDown() override {
    // The server threads are joined before the configuration they ran under is replaced.
    Stop();
    config::SetConfig(config::GlobalConfig{});
  }

  // Routes of the agent, plus a route that fails.
  virtual void AddTestRoutes(Router& router) {
    AddRoutes(router);
    router.Add("GET", "/test/throw",
               [](const httplib::Request&, httplib::Response&) { throw std::runtime_error("handler failed"); });
  }

  void Start() {
    auto router = std::make_shared<Router>();
    AddTestRoutes(*router);
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    // The limits are handed over here, so a derived fixture has to set limits_ in its constructor;
    // a change in the test body comes after SetUp and would need a new Start.
    listeners_ = std::make_unique<Listeners>(router, limits_);
    // Both addresses are bound on the test's thread before a serving thread exists, so a failed
    // bind fails the test here.
    ASSERT_TRUE(listeners_->BindHost(kHost, port_).ok());
    ASSERT_TRUE(listeners_->BindLoopback("127.0.0.1", port_).ok());
    host_thread_ = std::thread([this] { listeners_->ServeHost(); });
    loop_thread_ = std::thread([this] { listeners_->ServeLoopback(); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return listeners_->Running(); }, std::chrono::seconds(5)));
  }

  // A test may call this itself and TearDown calls it again: the second call finds listeners_ null
  // and returns. The threads reach the listeners through this fixture, so they are joined before
  // the object is destroyed.
  void Stop() {
    if (!listeners_) return;
    listeners_->Stop();
    host_thread_.join();
    loop_thread_.join();
    listeners_.reset();
  }

  httplib::Client Client(const char* addr = "127.0.0.1") {
    httplib::Client c(addr, port_);
    c.set_keep_alive(false);
    return c;
  }

  testsupport::TempDir dir_;
  ServerLimits limits_;
  int port_ = 0;
  std::unique_ptr<Listeners> listeners_;
  std::thread host_thread_;
  std::thread loop_thread_;
};

}  // namespace agent::http
