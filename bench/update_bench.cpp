// Cost of one Update of a 1000-value batch against a bare call of the
// generated stub with a pre-built request, both over loopback to the same
// in-process sink in the same run.
//
// BM_UpdateVsBareStub: each iteration sends the batch once through Update
// (pool take, request building, session id, the request and response log
// lines at INFO into a temporary directory, statistics) and once through the
// stub on a channel of its own. The logger is flushed at the end and the flush
// time is charged to Update, so the log writing is paid in full. Counters:
// values per second of each, their ratio, and operator-new calls per value
// made on the sending thread by each.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "agent/boot/malloc_tuning.h"
#include "agent/config/config.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/transfer.h"
#include "agent/grpc/transfer_request.h"
#include "bench/bench_support.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "skywatch3.grpc.pb.h"

// The replacement pair below is matched (malloc/free); g++ cannot see that through inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
thread_local bool t_counting = false;
thread_local int64_t t_allocs = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (t_counting) ++t_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kBatch = 1000;

agent::model::MetricList MakeValues() {
  agent::model::MetricList values;
  for (int i = 0; i < kBatch; ++i) {
    auto v = std::make_shared<agent::model::MetricValue>();
    v->Metric = "sys.disk.io.util";
    v->Endpoint = "10.20.30.40";
    v->Tags = "device=sda" + std::to_string(i % 16) + ",host=web-01";
    v->Value = 12.5 + i;
    v->Timestamp = 1700000000;
    v->MetricType = "GAUGE";
    v->Frequency = 10;
    values.push_back(v);
  }
  return values;
}

void BM_UpdateVsBareStub(benchmark::State& state) {
  agent::boot::TuneMalloc();  // as the agent's start-up does; applies to both sides alike
  const std::string dir = bench::MakeTempDir();
  // Arg 1: the request and response lines are written (INFO); arg 0: WARN, no lines.
  corvane::log::InitLogger(dir + "/log", "bench_", ".log", 64, state.range(0) ? "INFO" : "WARN");
  bench::TransferSink sink;
  const std::string addr = sink.address();
  agent::config::UpdateConfig([&](agent::config::GlobalConfig& c) {
    c.ip = "10.20.30.40";
    c.transfer.addr = addr;
    c.transfer.timeout = 10;
    c.transfer.token = "0123456789";
  });

  const auto values = MakeValues();
  skywatch3::TransferRequest prebuilt;
  agent::grpc::fillTransferRequest(&prebuilt, "10.20.30.40", values);
  prebuilt.set_token("0123456789");
  ::grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub =
      skywatch3::Transfer::NewStub(::grpc::CreateCustomChannel(addr, ::grpc::InsecureChannelCredentials(), args));
  auto bare_call = [&] {
    ::grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    skywatch3::TransferResponse resp;
    return stub->Update(&ctx, prebuilt, &resp).ok();
  };
  // Warm both connections up.
  if (!bare_call() || !agent::grpc::Update(values, 0).ok()) {
    state.SkipWithError("warm-up call failed");
    return;
  }
  corvane::log::Glogger()->Flush();

  using Clock = std::chrono::steady_clock;
  double update_s = 0, bare_s = 0;
  int64_t update_allocs = 0, bare_allocs = 0, sent = 0;
  for (auto _ : state) {
    t_allocs = 0;
    t_counting = true;
    auto t0 = Clock::now();
    const bool ok_bare = bare_call();
    auto t1 = Clock::now();
    bare_allocs += t_allocs;
    t_allocs = 0;
    const bool ok_update = agent::grpc::Update(values, 0).ok();
    auto t2 = Clock::now();
    update_allocs += t_allocs;
    t_counting = false;
    if (!ok_bare || !ok_update) {
      state.SkipWithError("call failed");
      break;
    }
    bare_s += std::chrono::duration<double>(t1 - t0).count();
    update_s += std::chrono::duration<double>(t2 - t1).count();
    sent += kBatch;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  auto f0 = Clock::now();
  corvane::log::Glogger()->Flush();
  const double flush_s = std::chrono::duration<double>(Clock::now() - f0).count();
  update_s += flush_s;
  state.counters["flush_ms"] = flush_s * 1000;

  const double n = static_cast<double>(sent);
  state.counters["update_values_per_s"] = n / update_s;
  state.counters["bare_values_per_s"] = n / bare_s;
  state.counters["ratio_update_to_bare"] = bare_s / update_s;
  state.counters["update_allocs_per_value"] = static_cast<double>(update_allocs) / n;
  state.counters["bare_allocs_per_value"] = static_cast<double>(bare_allocs) / n;
  state.SetItemsProcessed(sent);

  sink.Shutdown();
  agent::grpc::GGrpcCache().ClearConn(agent::grpc::GGrpcCache().Addresses());
  corvane::log::Glogger()->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpdateVsBareStub)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
