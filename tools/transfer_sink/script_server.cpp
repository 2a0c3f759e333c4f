/*
 * Serves one directory over HTTP from a background thread. Start mounts the directory and binds
 * the port before it launches the thread, so both failures reach the caller as false. The
 * destructor stops the server and waits for the thread.
 */
#include "script_server.h"

#include <httplib.h>

#include <iostream>
#include <thread>

#include "options.h"

namespace tools::transfer_sink {

struct ScriptServer::Impl {
  httplib::Server http;
  std::thread thread;
};

ScriptServer::ScriptServer() : impl_(std::make_unique<Impl>()) {}

ScriptServer::~ScriptServer() {
  // The thread is joinable only after a successful Start; stop makes the listening call return,
  // without which join would block.
  if (impl_->thread.joinable()) {
    impl_->http.stop();
    impl_->thread.join();
  }
}

bool ScriptServer::Start(const std::string& dir, const std::string& addr) {
  const std::string http_host = addr.substr(0, addr.rfind(':'));
  const int want = std::stoi(addr.substr(addr.rfind(':') + 1));
  auto& http = impl_->http;
  if (!http.set_mount_point("/plugin", dir)) {
    std::cerr << "transfer_sink: cannot serve scripts from " << dir << "\n";
    return false;
  }
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cout << "GET " << req.path << " -> " << res.status << std::endl;
  });
  // Binding needs the bare IPv6 host, while the printed URL keeps the brackets.
  const std::string bind_host = HostOf(addr);
  // Port 0 yields the port the system picked; a fixed port yields itself, or -1 when binding
  // fails.
  const int got = want == 0 ? http.bind_to_any_port(bind_host) : (http.bind_to_port(bind_host, want) ? want : -1);
  if (got <= 0) {
    std::cerr << "transfer_sink: cannot listen on " << addr << "\n";
    return false;
  }
  impl_->thread = std::thread([&http] { http.listen_after_bind(); });
  std::cout << "scripts on http://" << http_host << ":" << got << "/plugin/" << std::endl;
  return true;
}

}  // namespace tools::transfer_sink
