// A loopback HTTP server (HTTPS when given a certificate) handing out plugin
// scripts under /plugin/<name>, with the bad behaviours a download must survive.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class ScriptServer {
 public:
  enum class Mode { kServe, kEndless, kSilent };

  ScriptServer() : ScriptServer(std::make_unique<httplib::Server>()) {}
  ScriptServer(const std::string& cert, const std::string& key)
      : ScriptServer(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https") {}

  explicit ScriptServer(std::unique_ptr<httplib::Server> server, std::string scheme = "http")
      : owned_(std::move(server)), server_(*owned_), scheme_(std::move(scheme)) {
    server_.Get(R"(/plugin/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      if (mode_ == Mode::kSilent) {
        // Holds the request until the test ends; the client must give up first.
        for (int i = 0; i < 1000 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      if (mode_ == Mode::kEndless) {
        res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
          static const std::string block(64 << 10, 'x');
          return !stopping_ && sink.write(block.data(), block.size());
        });
        return;
      }
      std::lock_guard lk(mu_);
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("404 page not found", "text/plain");
        return;
      }
      res.set_content(it->second, "text/plain");
    });
    server_.Get("/ready", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The library reports running before it starts its worker threads; one
    // answered request means they all exist, so a test counting this
    // process's threads does not see them appear later.
    httplib::Client ready(scheme_ + "://127.0.0.1:" + std::to_string(port_));
    ready.enable_server_certificate_verification(false);
    ready.Get("/ready");
  }
  ~ScriptServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }

  std::string prefix() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/plugin/"; }
  void Put(const std::string& name, const std::string& body) {
    std::lock_guard lk(mu_);
    files_[name] = body;
  }
  void set_mode(Mode m) { mode_ = m; }
  int requests() const { return requests_; }

 private:
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::atomic<Mode> mode_{Mode::kServe};
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace testsupport
