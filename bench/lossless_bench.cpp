// BM_StopWithQueuedValues: the last step of a stop with 100,000 values on the
// metric queue (Drain: take them off the queue, write them to the resend
// buffer), beside the resend writer writing the same 100,000 values in one
// StoreBatch. Counters: seconds of each, their ratio, and target_ratio =
// 1 s / drain time (at least 1 meets the target of under a second).
//
// BM_SpillVsStore: 100,000 values put on a full queue with resend on, so each
// is spilled (buffered, written 1000 at a time), beside the resend writer's
// own figure for the same values stored in batches of 1000. Counters: values/s
// of each, their ratio, and target_ratio = spill values/s / 100,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/cache/receive_data.h"
#include "agent/cache/resend_store.h"
#include "agent/config/config.h"
#include "agent/model/metric_value.h"
#include "bench/bench_support.h"

namespace {

using agent::model::MetricList;
using Clock = std::chrono::steady_clock;

constexpr int kValues = 100'000;
constexpr int kBatch = 1000;

void UseDir(const std::string& dir) {
  agent::config::GlobalConfig cfg;
  cfg.resend.enabled = true;
  cfg.resend.splittime = 3600;
  cfg.resend.retentiontime = 7200;
  cfg.resend.datadir = dir;
  agent::config::SetConfig(cfg);
}

// Empties `root`'s directory `queue_dir` and its "store", makes the first the
// resend directory and has the next write start a new file.
void FreshDirs(const std::string& root, const std::string& queue_dir) {
  std::filesystem::remove_all(root + "/" + queue_dir);
  std::filesystem::remove_all(root + "/store");
  UseDir(root + "/" + queue_dir);
  agent::cache::storeTimeStamp.store(0);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_StopWithQueuedValues(benchmark::State& state) {
  const std::string root = bench::MakeTempDir("losslessbench");
  const MetricList values = bench::InterfaceValues(kValues);
  double drain_s = 0, store_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshDirs(root, "drain");
    agent::cache::ReceiveData data(kValues);
    for (const auto& v : values) data.AddData(v);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const auto left = data.Drain(Clock::now() + std::chrono::seconds(1));
    const auto t1 = Clock::now();
    agent::cache::storeTimeStamp.store(0);
    agent::cache::StoreBatch(root + "/store", values);
    const auto t2 = Clock::now();
    if (left.values != static_cast<std::size_t>(kValues)) std::abort();
    drain_s += Seconds(t0, t1);
    store_s += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["drain_s"] = drain_s / n;
  state.counters["store_s"] = store_s / n;
  state.counters["ratio_drain_to_store"] = store_s / drain_s;
  state.counters["target_ratio"] = 1.0 / (drain_s / n);
  std::filesystem::remove_all(root);
}

void BM_SpillVsStore(benchmark::State& state) {
  const std::string root = bench::MakeTempDir("losslessbench");
  const MetricList values = bench::InterfaceValues(kValues);
  double spill_s = 0, store_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshDirs(root, "spill");
    agent::cache::ReceiveData data(1);
    data.AddData(values[0]);  // the queue is full from here on
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (const auto& v : values) data.AddData(v);
    data.FlushSpill();
    const auto t1 = Clock::now();
    agent::cache::storeTimeStamp.store(0);
    for (int b = 0; b < kValues; b += kBatch) {
      const MetricList batch(values.begin() + b, values.begin() + b + kBatch);
      agent::cache::StoreBatch(root + "/store", batch);
    }
    const auto t2 = Clock::now();
    spill_s += Seconds(t0, t1);
    store_s += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double total = static_cast<double>(state.iterations()) * kValues;
  state.counters["spill_values_per_s"] = total / spill_s;
  state.counters["store_values_per_s"] = total / store_s;
  state.counters["ratio_spill_to_store"] = store_s / spill_s;
  state.counters["target_ratio"] = total / spill_s / 100'000;
  std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(BM_StopWithQueuedValues)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillVsStore)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
