// The local HTTP interface beside the bare library in the same run.
//
// BM_MetricsRouteVsBareServer: GET /api/metrics on the agent's listener, with
// the registry holding 100 disks' and 100 interfaces' worth of series, beside
// a bare server of the same library answering a fixed text of the same size.
// Both over keep-alive loopback connections, one request to each per
// iteration. Counter ratio_route_to_bare: route requests per second over bare.
//
// BM_UpdateRouteVsBareUpdate: POST /api/update with 100 values, decoded and
// sent by the agent's Update to an in-process transfer stub, beside a direct
// Update of the same 100 values to the same stub. The client writes each
// request in one send and reads the answer, as load generators do, so the
// figure is the route's and not a client library's; the _LibraryClient
// variant posts with the library's client, which sends header block and body
// apart and polls around each send.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "agent/boot/malloc_tuning.h"
#include "agent/config/config.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/library_settings.h"
#include "agent/grpc/transfer.h"
#include "agent/http/inspect/inspect_routes.h"
#include "agent/http/push/push_routes.h"
#include "agent/http/routes/routes.h"
#include "agent/http/server/listeners.h"
#include "agent/stats/gauges.h"
#include "bench/bench_support.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

void FillRegistry() {
  using agent::stats::GaugeId;
  using agent::stats::SetGauge;
  for (int i = 0; i < 100; ++i) {
    const std::string dev = "sd" + std::to_string(i);
    const std::string mount = "/data" + std::to_string(i);
    for (GaugeId id : {GaugeId::DiskIoReadRequests, GaugeId::DiskIoWriteRequests, GaugeId::DiskIoUtil,
                       GaugeId::DiskIoReadBytes, GaugeId::DiskIoWriteBytes}) {
      SetGauge(id, {dev}, 12.5 + i);
    }
    for (GaugeId id : {GaugeId::DiskDfFree, GaugeId::DiskDfUsed, GaugeId::DiskDfFreePercent, GaugeId::DiskDfUsedPercent,
                       GaugeId::DiskInodesFree, GaugeId::DiskInodesUsed, GaugeId::DiskInodesFreePercent,
                       GaugeId::DiskInodesUsedPercent}) {
      SetGauge(id, {dev, mount}, 1e9 + i);
    }
    const std::string iface = "eth" + std::to_string(i);
    for (GaugeId id : {GaugeId::NetInBytes, GaugeId::NetOutBytes, GaugeId::NetInPercent, GaugeId::NetOutPercent}) {
      SetGauge(id, {iface}, 3.25 * i);
    }
  }
}

int FreePort() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::abort();
  }
  close(fd);
  return ntohs(a.sin_port);
}

// The agent's listener on 127.0.0.1 with its route table.
struct AgentListener {
  explicit AgentListener(agent::model::Transport transport) {
    agent::model::InstallTransport(std::move(transport));
    auto router = std::make_shared<agent::http::Router>();
    agent::http::AddRoutes(*router);
    listeners = std::make_unique<agent::http::Listeners>(router);
    port = FreePort();
    // Both listeners, as the agent runs them; requests go to the loopback one.
    if (!listeners->BindLoopback("127.0.0.1", port).ok() || !listeners->BindHost("127.0.0.2", port).ok()) std::abort();
    thread = std::thread([this] { listeners->ServeLoopback(); });
    host_thread = std::thread([this] { listeners->ServeHost(); });
    while (!listeners->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~AgentListener() {
    listeners->Stop();
    thread.join();
    host_thread.join();
  }
  std::unique_ptr<agent::http::Listeners> listeners;
  int port = 0;
  std::thread thread;
  std::thread host_thread;
};

// A keep-alive HTTP/1.1 client that sends a prepared request in one write and
// reads one answer with a Content-Length body, reconnecting when the server
// ends the connection (it does after a number of requests).
class OneWriteClient {
 public:
  explicit OneWriteClient(int port) : port_(port) { Connect(); }
  ~OneWriteClient() { close(fd_); }

  // The status of the answer, or -1 when the connection failed.
  int Exchange(const std::string& request) {
    if (fd_ < 0) Connect();
    const int status = ExchangeOnce(request);
    if (status < 0 || in_.find("Connection: close") != std::string::npos) {
      close(fd_);
      fd_ = -1;
    }
    return status;
  }

 private:
  void Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  }

  int ExchangeOnce(const std::string& request) {
    for (size_t off = 0; off < request.size();) {
      const ssize_t n = send(fd_, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      off += static_cast<size_t>(n);
    }
    in_.clear();
    size_t head_end = std::string::npos, body_len = 0;
    char buf[16384];
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = in_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const auto cl = in_.find("Content-Length: ");
          if (cl == std::string::npos || cl > head_end) return -1;
          body_len = std::stoul(in_.substr(cl + 16));
        }
      }
      if (head_end != std::string::npos && in_.size() >= head_end + 4 + body_len) break;
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return -1;
      in_.append(buf, static_cast<size_t>(n));
    }
    return std::atoi(in_.c_str() + 9);  // "HTTP/1.1 NNN"
  }

  const int port_;
  int fd_ = -1;
  std::string in_;
};

// One call of `bare` and one of `route` per iteration, each timed; the
// iteration's manual time is the route's. Reports requests per second of
// both and their ratio. A call returning false ends the run with an error.
template <typename Bare, typename Route>
void RunPaired(benchmark::State& state, Bare bare, Route route) {
  double route_s = 0, bare_s = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool bare_ok = bare();
    const auto t1 = Clock::now();
    const bool route_ok = route();
    const auto t2 = Clock::now();
    if (!bare_ok || !route_ok) {
      state.SkipWithError("request failed");
      break;
    }
    bare_s += std::chrono::duration<double>(t1 - t0).count();
    route_s += std::chrono::duration<double>(t2 - t1).count();
    ++n;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["route_rps"] = static_cast<double>(n) / route_s;
  state.counters["bare_rps"] = static_cast<double>(n) / bare_s;
  state.counters["ratio_route_to_bare"] = bare_s / route_s;
}

void BM_MetricsRouteVsBareServer(benchmark::State& state) {
  FillRegistry();
  AgentListener agent_listener(agent::model::Transport{});
  httplib::Client route_client("127.0.0.1", agent_listener.port);
  route_client.set_keep_alive(true);
  route_client.set_tcp_nodelay(true);
  auto first = route_client.Get("/api/metrics");
  if (!first || first->status != 200) {
    state.SkipWithError("metrics route failed");
    return;
  }
  const std::string fixed = first->body;

  httplib::Server bare;
  bare.Get("/metrics", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fixed, "text/plain; version=0.0.4; charset=utf-8");
  });
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::thread bare_thread([&] { bare.listen_after_bind(); });
  while (!bare.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  httplib::Client bare_client("127.0.0.1", bare_port);
  bare_client.set_keep_alive(true);
  bare_client.set_tcp_nodelay(true);
  bare.set_tcp_nodelay(true);

  auto ok = [](const httplib::Result& r) { return r && r->status == 200; };
  RunPaired(
      state, [&] { return ok(bare_client.Get("/metrics")); }, [&] { return ok(route_client.Get("/api/metrics")); });
  state.counters["body_bytes"] = static_cast<double>(fixed.size());
  bare.stop();
  bare_thread.join();
}
BENCHMARK(BM_MetricsRouteVsBareServer)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The route's own work without the transport: collect and write the exposition.
void BM_MetricsBodyOnly(benchmark::State& state) {
  FillRegistry();
  httplib::Request req;
  for (auto _ : state) {
    httplib::Response res;
    agent::http::Metrics(req, res);
    benchmark::DoNotOptimize(res.body.data());
  }
}
BENCHMARK(BM_MetricsBodyOnly)->Unit(benchmark::kMicrosecond);

// The JSON body of 100 pushed values; `values` gets the same values.
std::string PushBodyOf100(agent::model::MetricList* values) {
  std::string body = "[";
  for (int i = 0; i < 100; ++i) {
    auto v = std::make_shared<agent::model::MetricValue>();
    v->Metric = "app.requests.count";
    v->Endpoint = "127.0.0.2";
    v->Tags = "route=r" + std::to_string(i);
    v->Value = 1.5 + i;
    v->Timestamp = 1800000000;
    v->MetricType = "GAUGE";
    v->Frequency = 10;
    values->push_back(v);
    if (i) body += ",";
    body += R"({"Metric":"app.requests.count","Endpoint":"127.0.0.2","Tags":"route=r)" + std::to_string(i) +
            R"(","Value":)" + std::to_string(1.5 + i) +
            R"(,"Timestamp":1800000000,"MetricType":"GAUGE","Frequency":10})";
  }
  return body + "]";
}

// The route's own work without transport or sending: decode and check.
void BM_UpdateBodyOnly(benchmark::State& state) {
  agent::model::MetricList values;
  httplib::Request req;
  req.body = PushBodyOf100(&values);
  agent::model::Transport senders;
  senders.update = [](const agent::model::MetricList& v, int) {
    benchmark::DoNotOptimize(v.data());
    return common::Status{};
  };
  agent::model::InstallTransport(std::move(senders));
  for (auto _ : state) {
    httplib::Response res;
    agent::http::Update(req, res);
    if (res.status != 200) state.SkipWithError("update refused");
  }
}
BENCHMARK(BM_UpdateBodyOnly)->Unit(benchmark::kMicrosecond);

// One keep-alive round trip to a route that does almost nothing, the floor
// under every route's figure.
void BM_VersionRoundTrip(benchmark::State& state) {
  AgentListener agent_listener(agent::model::Transport{});
  OneWriteClient client(agent_listener.port);
  const std::string request = "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    if (client.Exchange(request) != 200) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_VersionRoundTrip)->Unit(benchmark::kMicrosecond);

// A keep-alive POST of `body` to /api/update, whole.
std::string UpdateRequest(const std::string& body) {
  return "POST /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The update route with a sender that does nothing: round trip, reading and
// decoding, without the gRPC call.
void BM_UpdateRouteWithoutSend(benchmark::State& state) {
  agent::model::MetricList values;
  const std::string body = PushBodyOf100(&values);
  agent::model::Transport senders;
  senders.update = [](const agent::model::MetricList&, int) { return common::Status{}; };
  AgentListener agent_listener(senders);
  OneWriteClient client(agent_listener.port);
  const std::string request = UpdateRequest(body);
  for (auto _ : state) {
    if (client.Exchange(request) != 200) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_UpdateRouteWithoutSend)->Unit(benchmark::kMicrosecond);

// Wall and CPU time of the calls made through Run, whichever thread makes them.
class SendClock {
 public:
  template <typename Fn>
  auto Run(Fn fn) {
    const auto w0 = Clock::now();
    const double c0 = ThreadCpuSeconds();
    auto result = fn();
    const double cpu = ThreadCpuSeconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    std::lock_guard lock(mu_);
    cpu_s_ += cpu;
    wall_s_ += wall;
    ++calls_;
    return result;
  }
  void Reset() {
    std::lock_guard lock(mu_);
    cpu_s_ = wall_s_ = 0;
    calls_ = 0;
  }
  // Per call, in microseconds, as counters named `name`_wall_us and `name`_cpu_us.
  void Report(benchmark::State& state, const std::string& name) {
    std::lock_guard lock(mu_);
    const double n = calls_ > 0 ? static_cast<double>(calls_) : 1;
    state.counters[name + "_wall_us"] = wall_s_ / n * 1e6;
    state.counters[name + "_cpu_us"] = cpu_s_ / n * 1e6;
  }

 private:
  static double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  std::mutex mu_;
  double cpu_s_ = 0, wall_s_ = 0;
  int64_t calls_ = 0;
};

// Counters bare_* and route_send_*: the same Update timed on the benchmark's
// thread and inside the route on the connection's thread, which tells the
// send apart from the route's own work.
template <bool kLibraryClient>
void UpdateRouteVsBareUpdate(benchmark::State& state) {
  const std::string dir = bench::MakeTempDir();
  corvane::log::InitLogger(dir + "/log", "bench_", ".log", 64, "INFO");
  bench::TransferSink sink;
  agent::config::UpdateConfig([&](agent::config::GlobalConfig& c) {
    c.ip = "127.0.0.2";
    c.transfer.addr = sink.address();
    c.transfer.timeout = 10;
    c.transfer.token = "0123456789";
  });

  agent::model::MetricList values;
  const std::string body = PushBodyOf100(&values);

  SendClock bare_clock, route_send_clock;
  auto senders = agent::grpc::GrpcTransport();
  senders.update = [&route_send_clock](const agent::model::MetricList& v, int attempt) {
    return route_send_clock.Run([&] { return agent::grpc::Update(v, attempt); });
  };
  AgentListener agent_listener(senders);
  httplib::Client client("127.0.0.1", agent_listener.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  OneWriteClient one_write(agent_listener.port);
  const std::string request = UpdateRequest(body);
  auto post = [&] {
    if constexpr (kLibraryClient) {
      auto r = client.Post("/api/update", body, "application/json");
      return r && r->status == 200;
    } else {
      return one_write.Exchange(request) == 200;
    }
  };
  if (!post() || !agent::grpc::Update(values, 0).ok()) {
    state.SkipWithError("warm-up failed");
    return;
  }
  route_send_clock.Reset();
  RunPaired(
      state, [&] { return bare_clock.Run([&] { return agent::grpc::Update(values, 0).ok(); }); }, post);
  bare_clock.Report(state, "bare");
  route_send_clock.Report(state, "route_send");
  sink.Shutdown();
  agent::grpc::GGrpcCache().ClearConn(agent::grpc::GGrpcCache().Addresses());
  corvane::log::Glogger()->Close();
  std::filesystem::remove_all(dir);
}
void BM_UpdateRouteVsBareUpdate(benchmark::State& state) { UpdateRouteVsBareUpdate<false>(state); }
void BM_UpdateRouteVsBareUpdate_LibraryClient(benchmark::State& state) { UpdateRouteVsBareUpdate<true>(state); }
BENCHMARK(BM_UpdateRouteVsBareUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateRouteVsBareUpdate_LibraryClient)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // As the agent does at start-up; both sides of each pair run under it.
  agent::boot::TuneMalloc();
  agent::grpc::TuneRpcLibrary();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
