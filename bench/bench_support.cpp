/*
 * Supports paired benchmarks with timing, input data and a local gRPC endpoint. Compare adds up
 * both sides over the whole run and derives its counters from the sums, so a slow iteration weighs
 * by its duration. A failed temporary directory or server start aborts the process, while a file
 * that can't be opened is skipped silently. The sink acknowledges updates without storing their
 * values.
 */
#include "bench/bench_support.h"

#include <grpcpp/grpcpp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "skywatch3.grpc.pb.h"

namespace bench {

void Compare(benchmark::State& state, const std::function<void()>& bare, const std::function<void()>& agent,
             int batch) {
  using Clock = std::chrono::steady_clock;
  double bare_s = 0, agent_s = 0;
  int64_t calls = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) bare();
    auto t1 = Clock::now();
    for (int i = 0; i < batch; ++i) agent();
    auto t2 = Clock::now();
    bare_s += std::chrono::duration<double>(t1 - t0).count();
    agent_s += std::chrono::duration<double>(t2 - t1).count();
    calls += batch;
    // Takes effect only for benchmarks registered with UseManualTime. With batch 32 and 64 us
    // spent in agent calls, it reports 2 us.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count() / batch);
  }
  state.counters["agent_us"] = agent_s / calls * 1e6;
  state.counters["bare_us"] = bare_s / calls * 1e6;
  state.counters["ratio_to_bare"] = agent_s / bare_s;
}

void BareRead(const char* path, int dir_fd) {
  // Static, so calls share one 64 KiB buffer and overwrite it; larger files take several reads.
  static char buf[1 << 16];
  int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) benchmark::DoNotOptimize(n);
  ::close(fd);
}

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the real path.
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

agent::model::MetricList InterfaceValues(int n) {
  agent::model::MetricList out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    // Tags cycle through four interfaces: i = 5 gives iface=eth1 and value 1234569.5.
    auto v = agent::model::GaugeValue("net.if.in.bytes", 1234567.0 + i * 0.5, {"iface=eth" + std::to_string(i % 4)});
    v->Endpoint = "10.12.34.56";
    v->Timestamp = 1'700'000'000 + i;
    v->Frequency = 10;
    out.push_back(v);
  }
  return out;
}

namespace {

class SinkService final : public skywatch3::Transfer::Service {
  ::grpc::Status Update(::grpc::ServerContext*, const skywatch3::TransferRequest* req,
                        skywatch3::TransferResponse* resp) override {
    resp->set_total(req->metricvalues_size());
    resp->set_latency(3);
    resp->set_message("ok");
    resp->set_sessionid(req->sessionid());
    return ::grpc::Status::OK;
  }
};

}  // namespace

struct TransferSink::Server {
  // Declared before server so it is destroyed after it; the server holds only a raw pointer to it.
  SinkService service;
  std::unique_ptr<::grpc::Server> server;
};

TransferSink::TransferSink() : server_(std::make_unique<Server>()) {
  ::grpc::ServerBuilder builder;
  // Port 0 lets the system choose; port_ is filled in by BuildAndStart, not here.
  builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(&server_->service);
  server_->server = builder.BuildAndStart();
  if (!server_->server) std::abort();
}

TransferSink::~TransferSink() { Shutdown(); }

void TransferSink::Shutdown() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Shutdown.
  if (!server_->server) return;
  server_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  server_->server.reset();
}

}  // namespace bench
