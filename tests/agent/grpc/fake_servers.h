// An in-process transfer and heartbeat server on 127.0.0.1 (port chosen by the
// system) that records what it receives and can be told to fail or to stall.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skywatch3.grpc.pb.h"

namespace testsupport {

// Every handler first fills its answer and then goes through Record(), which applies the delay,
// stores the request and decides the status. gRPC runs handlers on its own threads while the test
// reads and changes settings. The lists, the call count and the prepared answers are therefore
// guarded by mu_, and the single numbers are atomics.
class FakeServer {
 public:
  // `creds`: how it listens (plain text unless given).
  explicit FakeServer(std::shared_ptr<::grpc::ServerCredentials> creds = ::grpc::InsecureServerCredentials())
      : transfer_(this), heartbeat_(this) {
    ::grpc::ServerBuilder builder;
    // Port 0 asks for a free port. gRPC writes the chosen number to port_ during BuildAndStart(),
    // so addr() is of no use before that.
    builder.AddListeningPort("127.0.0.1:0", std::move(creds), &port_);
    builder.RegisterService(&transfer_);
    builder.RegisterService(&heartbeat_);
    // Gives null when the server cannot start, which running() reports.
    server_ = builder.BuildAndStart();
  }
  ~FakeServer() { Shutdown(); }

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  bool running() const { return server_ != nullptr && port_ > 0; }
  // Running calls get 200 ms to finish and are then cancelled. A second call does nothing because
  // server_ is already null, so a test may shut down early and leave the rest to the destructor.
  // port_ is kept, so addr() still works afterwards.
  void Shutdown() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
    server_.reset();
  }

  // A non-OK status for every call while set.
  void set_fail(bool fail) { fail_ = fail; }
  // Each call waits this long before answering.
  void set_delay(std::chrono::milliseconds d) { delay_ms_ = d.count(); }
  // Copied into each later Update answer; StringUpdate does not report it.
  void set_latency(int64_t latency) { latency_ = latency; }
  // The number of values every Update answer calls invalid.
  void set_invalid(int64_t invalid) { invalid_ = invalid; }

  // This and the getters below return copies taken under the lock, so a test can go through them
  // while calls are still arriving.
  std::vector<skywatch3::TransferRequest> updates() const { return Copy(updates_); }
  std::vector<skywatch3::TransferStringRequest> string_updates() const { return Copy(string_updates_); }
  std::vector<skywatch3::HeartbeatAliveRequest> heartbeats() const { return Copy(heartbeats_); }
  std::vector<skywatch3::AgentHeartbeatRequest> plugin_asks() const { return Copy(plugin_asks_); }
  std::vector<skywatch3::KernelLogConfRequest> rule_asks() const { return Copy(rule_asks_); }
  // The answers of MinePlugins and KernelLogConf.
  void set_plugins(const skywatch3::AgentPluginsResponse& r) {
    // Handlers copy the whole message under the same lock and so never see a half-written answer.
    std::lock_guard lk(mu_);
    plugins_ = r;
  }
  void set_rules(const skywatch3::KernelLogConfResponse& r) {
    std::lock_guard lk(mu_);
    rules_ = r;
  }
  // Distinct client connections seen (peer addresses).
  size_t peers() const {
    std::lock_guard lk(mu_);
    return peers_.size();
  }
  // Waits (up to 5 s) until at least `n` calls of any kind arrived.
  bool WaitForCalls(size_t n) {
    // `n` counts from the start of the server, not from this call. A call is counted before its
    // answer goes out, so the client may still be waiting when this returns.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return calls_ >= n; });
  }

 private:
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& v) const {
    std::lock_guard lk(mu_);
    return v;
  }
  template <typename T>
  ::grpc::Status Record(::grpc::ServerContext* ctx, std::vector<T>* list, const T& req) {
    // Waits before taking the lock, so a stalled call holds up neither other calls nor the
    // getters.
    if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
    {
      std::lock_guard lk(mu_);
      list->push_back(req);
      peers_.insert(ctx->peer());
      ++calls_;
    }
    cv_.notify_all();
    // Decided after recording, so a failed call still appears in the lists and in the count. With
    // a non-OK status the client does not receive the filled answer.
    if (fail_) return ::grpc::Status(::grpc::StatusCode::INTERNAL, "injected failure");
    return ::grpc::Status::OK;
  }

  struct TransferImpl final : skywatch3::Transfer::Service {
    // Stores only the pointer, because the owning FakeServer is still being constructed at this
    // point.
    explicit TransferImpl(FakeServer* s) : s(s) {}
    ::grpc::Status Update(::grpc::ServerContext* ctx, const skywatch3::TransferRequest* req,
                          skywatch3::TransferResponse* resp) override {
      // The total is the number of values in the request, and the session id is sent back as
      // received.
      resp->set_total(req->metricvalues_size());
      resp->set_latency(s->latency_);
      resp->set_invalid(s->invalid_);
      resp->set_message("ok");
      resp->set_sessionid(req->sessionid());
      return s->Record(ctx, &s->updates_, *req);
    }
    ::grpc::Status StringUpdate(::grpc::ServerContext* ctx, const skywatch3::TransferStringRequest* req,
                                skywatch3::TransferStringResponse* resp) override {
      resp->set_total(req->metricvalues_size());
      resp->set_message("ok");
      resp->set_sessionid(req->sessionid());
      return s->Record(ctx, &s->string_updates_, *req);
    }
    FakeServer* s;
  };
  struct HeartbeatImpl final : skywatch3::HeartBeater::Service {
    explicit HeartbeatImpl(FakeServer* s) : s(s) {}
    ::grpc::Status HeartbeatAlive(::grpc::ServerContext* ctx, const skywatch3::HeartbeatAliveRequest* req,
                                  skywatch3::HeartbeatAliveResponse* resp) override {
      resp->set_ip(req->ip());
      resp->set_count(req->count());
      resp->set_timestamp(req->timestamp());
      return s->Record(ctx, &s->heartbeats_, *req);
    }
    ::grpc::Status MinePlugins(::grpc::ServerContext* ctx, const skywatch3::AgentHeartbeatRequest* req,
                               skywatch3::AgentPluginsResponse* resp) override {
      {
        // The inner block gives up mu_ before Record() locks it again. std::mutex is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard lk(s->mu_);
        *resp = s->plugins_;
      }
      return s->Record(ctx, &s->plugin_asks_, *req);
    }
    ::grpc::Status KernelLogConf(::grpc::ServerContext* ctx, const skywatch3::KernelLogConfRequest* req,
                                 skywatch3::KernelLogConfResponse* resp) override {
      {
        // Has its own block for the same reason as in MinePlugins.
        std::lock_guard lk(s->mu_);
        *resp = s->rules_;
      }
      return s->Record(ctx, &s->rule_asks_, *req);
    }
    FakeServer* s;
  };

  // The server keeps plain pointers to both services. They are declared before server_ and so are
  // destroyed after it.
  TransferImpl transfer_;
  HeartbeatImpl heartbeat_;
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
  std::atomic<bool> fail_{false};
  std::atomic<int64_t> delay_ms_{0};
  std::atomic<int64_t> latency_{0};
  std::atomic<int64_t> invalid_{0};
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t calls_ = 0;
  std::set<std::string> peers_;
  std::vector<skywatch3::TransferRequest> updates_;
  std::vector<skywatch3::TransferStringRequest> string_updates_;
  std::vector<skywatch3::HeartbeatAliveRequest> heartbeats_;
  std::vector<skywatch3::AgentHeartbeatRequest> plugin_asks_;
  std::vector<skywatch3::KernelLogConfRequest> rule_asks_;
  skywatch3::AgentPluginsResponse plugins_;
  skywatch3::KernelLogConfResponse rules_;
};

}  // namespace testsupport
