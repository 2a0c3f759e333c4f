// BM_StoreVsPlainWrite: each iteration appends the same batches of values to a
// resend file with StoreThroughBuff, and writes the same bytes (encoded
// beforehand) through a 4096-byte buffer, opening and closing the file per
// batch in both. Counters: values/s and MB/s of each and their ratio.
//
// BM_ReadVsPlainRead: each iteration sends a resend file again with
// ReadThroughBuff (read, decode, batches of 1000 to a sender that returns at
// once, remove), and reads a copy of the same file through a 4096-byte buffer
// counting its lines. Counters: values/s of each and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "agent/cache/resend_line.h"
#include "agent/cache/resend_read.h"
#include "agent/cache/resend_store.h"
#include "agent/model/metric_value.h"
#include "agent/model/transport.h"
#include "bench/bench_support.h"
#include "common/base/random.h"

namespace {

using agent::model::MetricList;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr int kBatches = 100;

std::string Encoded(const MetricList& batch) {
  std::string out;
  for (const auto& v : batch) {
    agent::cache::AppendResendLine(&out, *v);
    out.push_back('\n');
  }
  return out;
}

void PlainWrite(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  for (std::size_t off = 0; off < bytes.size(); off += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, bytes.size() - off);
    if (::write(fd, bytes.data() + off, n) != static_cast<ssize_t>(n)) std::abort();
  }
  ::close(fd);
}

void BM_StoreVsPlainWrite(benchmark::State& state) {
  const std::string dir = bench::MakeTempDir("resendbench");
  const MetricList batch = bench::InterfaceValues(kBatch);
  const std::string bytes = Encoded(batch);
  double store_s = 0, plain_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int b = 0; b < kBatches; ++b) agent::cache::StoreThroughBuff(dir + "/1", batch);
    const auto t1 = Clock::now();
    for (int b = 0; b < kBatches; ++b) PlainWrite(dir + "/2", bytes);
    const auto t2 = Clock::now();
    store_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (std::filesystem::file_size(dir + "/1") != std::filesystem::file_size(dir + "/2")) std::abort();
    std::filesystem::remove(dir + "/1");
    std::filesystem::remove(dir + "/2");
  }
  const double values = static_cast<double>(state.iterations()) * kBatch * kBatches;
  const double mb = static_cast<double>(state.iterations()) * bytes.size() * kBatches / 1e6;
  state.counters["store_values_per_s"] = values / store_s;
  state.counters["store_MB_per_s"] = mb / store_s;
  state.counters["plain_values_per_s"] = values / plain_s;
  state.counters["plain_MB_per_s"] = mb / plain_s;
  state.counters["ratio_store_to_plain"] = plain_s / store_s;
  std::filesystem::remove_all(dir);
}

int64_t PlainReadLines(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buf[4096];
  int64_t lines = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + n - p))); ++p) ++lines;
  }
  ::close(fd);
  return lines;
}

void BM_ReadVsPlainRead(benchmark::State& state) {
  common::SetRandSource([](int64_t) { return 0; });
  int64_t sent = 0;
  agent::model::InstallTransport({[&](const MetricList& batch, int) {
    sent += static_cast<int64_t>(batch.size());
    return common::Status();
  }});
  const std::string dir = bench::MakeTempDir("resendbench");
  const MetricList batch = bench::InterfaceValues(kBatch);
  for (int b = 0; b < kBatches; ++b) agent::cache::StoreThroughBuff(dir + "/master", batch);
  double read_s = 0, plain_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(dir + "/master", dir + "/1", std::filesystem::copy_options::overwrite_existing);
    PlainReadLines(dir + "/1");  // both runs start from the page cache
    state.ResumeTiming();
    const auto t0 = Clock::now();
    sent = 0;
    if (!agent::cache::ReadThroughBuff(dir + "/1") || sent != kBatch * kBatches) std::abort();
    const auto t1 = Clock::now();
    if (PlainReadLines(dir + "/master") != kBatch * kBatches) std::abort();
    const auto t2 = Clock::now();
    read_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double values = static_cast<double>(state.iterations()) * kBatch * kBatches;
  state.counters["read_values_per_s"] = values / read_s;
  state.counters["plain_values_per_s"] = values / plain_s;
  state.counters["ratio_read_to_plain"] = plain_s / read_s;
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_StoreVsPlainWrite)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadVsPlainRead)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
