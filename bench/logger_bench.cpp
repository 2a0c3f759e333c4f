// Logger throughput and caller cost.
//
// BM_LoggerVsFwrite: each iteration writes the same batch of lines twice,
// formatted the same way (header, level name, printf-style message): once
// through INFOF into a rotating log file, timed until the writer thread has
// put every line on disk, and once through a plain buffered fwrite into one
// file, timed until fflush. Counters: lines per second of each and their ratio.
//
// BM_InfofCallerCost: the time an INFOF call takes on the caller's thread
// while the writer keeps up (bursts shorter than the queue, drained between
// bursts outside the timed region).
#include <benchmark/benchmark.h>
#include <fmt/printf.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"

namespace {

constexpr int kBatch = 20000;
constexpr int kRotateMiB = 16;

void BM_LoggerVsFwrite(benchmark::State& state) {
  const std::string dir = bench::MakeTempDir();
  corvane::log::InitLogger(dir + "/log", "bench_", ".log", kRotateMiB, "INFO");
  std::FILE* ref = std::fopen((dir + "/ref.log").c_str(), "a");
  double logger_s = 0, fwrite_s = 0;
  using Clock = std::chrono::steady_clock;
  int64_t seq = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::string line;
      line.reserve(96);
      corvane::log::AppendHeader(line, common::Now());
      line += corvane::log::LevelName(corvane::log::kInfo);
      line += fmt::sprintf("[bench][Loop] sent batch %d to %s in %d ms\n", seq + i, "10.0.0.1:8433", 42);
      std::fwrite(line.data(), 1, line.size(), ref);
    }
    std::fflush(ref);
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      corvane::log::INFOF("[bench][Loop] sent batch %d to %s in %d ms\n", seq + i, "10.0.0.1:8433", 42);
    }
    corvane::log::Glogger()->Flush();
    auto t2 = Clock::now();
    seq += kBatch;
    fwrite_s += std::chrono::duration<double>(t1 - t0).count();
    logger_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double lines = static_cast<double>(seq);
  state.counters["logger_lines_per_s"] = lines / logger_s;
  state.counters["fwrite_lines_per_s"] = lines / fwrite_s;
  state.counters["ratio_logger_to_fwrite"] = fwrite_s / logger_s;
  state.SetItemsProcessed(seq);
  std::fclose(ref);
  corvane::log::Glogger()->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoggerVsFwrite)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InfofCallerCost(benchmark::State& state) {
  const std::string dir = bench::MakeTempDir();
  corvane::log::InitLogger(dir + "/log", "bench_", ".log", kRotateMiB, "INFO");
  auto logger = corvane::log::Glogger();
  int64_t n = 0;
  for (auto _ : state) {
    corvane::log::INFOF("[bench][Loop] sent batch %d to %s in %d ms\n", n, "10.0.0.1:8433", 42);
    if (++n % 500 == 0) {
      state.PauseTiming();
      logger->Flush();
      state.ResumeTiming();
    }
  }
  logger->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InfofCallerCost)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
