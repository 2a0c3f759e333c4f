// BM_QueueVsHandoff: each iteration pushes the same values through the metric
// queue (AddData -> consumer -> batch -> a sender that returns at once) and
// through a bare mutex+condvar hand-off of pointers into a batch vector.
// Counters: values per second of each and their ratio (queue to bare).
//
// BM_MemoryPerQueuedValue: resident memory added by a full queue of 1,000,000
// typical values, per value.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/cache/receive_data.h"
#include "agent/model/transport.h"
#include "agent/config/config.h"
#include "agent/model/metric_value.h"
#include "common/base/random.h"

namespace {

using agent::model::MetricList;
using agent::model::MetricValuePtr;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 100;
constexpr int kValues = 200'000;
constexpr std::size_t kQueueLen = 10'000;

MetricList TypicalValues(int n) {
  MetricList out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    out.push_back(agent::model::GaugeValue("cpu.idle", 97.5, {"core=" + std::to_string(i % 8)}));
    out.back()->Endpoint = "10.12.34.56";
    out.back()->Timestamp = 1'700'000'000;
    out.back()->Frequency = 10;
  }
  return out;
}

double BareHandoff(const MetricList& values) {
  std::mutex mu;
  std::condition_variable not_empty, not_full;
  std::deque<MetricValuePtr> q;
  std::atomic<int64_t> delivered{0};
  const auto t0 = Clock::now();
  std::jthread consumer([&] {
    MetricList batch;
    for (int64_t taken = 0; taken < static_cast<int64_t>(values.size()); ++taken) {
      MetricValuePtr v;
      {
        std::unique_lock lk(mu);
        not_empty.wait(lk, [&] { return !q.empty(); });
        v = std::move(q.front());
        q.pop_front();
        not_full.notify_one();
      }
      batch.push_back(std::move(v));
      if (batch.size() >= kBatch) {
        delivered += static_cast<int64_t>(batch.size());
        batch = MetricList();
      }
    }
  });
  for (const auto& v : values) {
    std::unique_lock lk(mu);
    not_full.wait(lk, [&] { return q.size() < kQueueLen; });
    q.push_back(v);
    not_empty.notify_one();
  }
  consumer.join();
  benchmark::DoNotOptimize(delivered.load());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double ThroughQueue(const MetricList& values) {
  std::atomic<int64_t> delivered{0};
  agent::model::InstallTransport({[&](const MetricList& batch, int) {
    delivered += static_cast<int64_t>(batch.size());
    return common::Status();
  }});
  agent::cache::ReceiveData data(kQueueLen);
  const auto t0 = Clock::now();
  // The limit sits above the capacity so that no value is shed: this measures
  // the hand-off, not the load shedding.
  auto consumer = data.StoreMetricValue(static_cast<int64_t>(kQueueLen) + 1);
  for (const auto& v : values) data.AddData(v);
  while (delivered.load() < static_cast<int64_t>(values.size())) std::this_thread::yield();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  consumer.request_stop();
  return s;
}

void BM_QueueVsHandoff(benchmark::State& state) {
  common::SetRandSource([](int64_t) { return 0; });
  agent::config::UpdateConfig([](agent::config::GlobalConfig& c) {
    c.package.size = kBatch;
    c.transfer.gray.clear();
  });
  const MetricList values = TypicalValues(kValues);
  double bare_s = 0, queue_s = 0;
  for (auto _ : state) {
    bare_s += BareHandoff(values);
    const double q = ThroughQueue(values);
    queue_s += q;
    state.SetIterationTime(q);
  }
  const double n = static_cast<double>(state.iterations()) * kValues;
  state.counters["queue_values_per_s"] = n / queue_s;
  state.counters["bare_values_per_s"] = n / bare_s;
  state.counters["ratio_queue_to_bare"] = bare_s / queue_s;
}

int64_t RssBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_MemoryPerQueuedValue(benchmark::State& state) {
  constexpr int kFull = 1'000'000;
  for (auto _ : state) {
    const int64_t before = RssBytes();
    const auto heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
    auto data = std::make_unique<agent::cache::ReceiveData>(kFull);
    {
      MetricList values = TypicalValues(kFull);
      for (auto& v : values) data->AddData(std::move(v));  // room for all: never waits
    }
    const int64_t after = RssBytes();
    const auto heap_after = mallinfo2().uordblks + mallinfo2().hblkhd;
    // RSS is exact only in the first run; later runs reuse freed pages, which
    // the heap figure still counts.
    state.counters["bytes_per_queued_value"] = static_cast<double>(after - before) / kFull;
    state.counters["heap_bytes_per_queued_value"] = static_cast<double>(heap_after - heap_before) / kFull;
    state.counters["bytes_per_value_limit"] = 200;
    state.counters["sizeof_MetricValue"] = sizeof(agent::model::MetricValue);
  }
}

}  // namespace

BENCHMARK(BM_QueueVsHandoff)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MemoryPerQueuedValue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
