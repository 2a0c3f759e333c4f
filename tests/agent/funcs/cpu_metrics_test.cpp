#include "agent/funcs/cpu_metrics.h"

#include <gtest/gtest.h>
#include <prometheus/registry.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "agent/stats/gauges.h"
#include "agent/toolkits/sys/cpu_history.h"
#include "common/file/file.h"
#include "tests/support/temp_dir.h"

namespace agent::funcs {
namespace {

namespace sys = agent::toolkits::sys;

const char* const kNames[] = {"sys.host.cpu.usage", "sys.host.cpu.iowait", "sys.host.cpu.irq",  "sys.host.cpu.softirq",
                              "sys.host.cpu.idle",  "sys.host.cpu.user",   "sys.host.cpu.nice", "sys.host.cpu.system",
                              "sys.host.cpu.steal", "sys.host.cpu.guest"};

std::optional<double> CpuGauge(const std::string& family, const std::string& cpu) {
  for (const auto& f : agent::stats::GaugeRegistry()->Collect()) {
    if (f.name != family) continue;
    for (const auto& m : f.metric) {
      if (m.label.size() == 1 && m.label[0].name == "cpu" && m.label[0].value == cpu) return m.gauge.value;
    }
  }
  return std::nullopt;
}

// Feeds /proc/stat texts to the process-wide sampler through a temporary root.
class CpuMetricsTest : public testing::Test {
 protected:
  void SetUp() override { sys::ProcStatHistory().Clear(); }
  void TearDown() override {
    common::file::SetHostRoot("");
    sys::ProcStatHistory().Clear();
  }
  void Sample(const std::string& stat) {
    testsupport::WriteFile(root_ / "proc/stat", stat);
    common::file::SetHostRoot(root_.path());
    ASSERT_TRUE(sys::UpdateCpuStat().ok());
  }
  void SampleTree(const std::string& tree) {
    common::file::SetHostRoot(std::string(SW_FIXTURES) + "/" + tree);
    ASSERT_TRUE(sys::UpdateCpuStat().ok());
  }
  testsupport::TempDir root_;
};

TEST_F(CpuMetricsTest, EmptyListUntilTwoSamples) {
  auto none = CpuMetrics();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  SampleTree("proc_cpu_host/t0");
  auto one = CpuMetrics();
  ASSERT_TRUE(one.has_value());
  EXPECT_TRUE(one->empty());
}

TEST_F(CpuMetricsTest, CapturedHostGivesTenPerLineThenFourCounts) {
  SampleTree("proc_cpu_host/t0");
  SampleTree("proc_cpu_host/t1");
  auto got = CpuMetrics();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 34u);  // cpu, cpu0, cpu1
  const char* const lines[] = {"cpu", "cpu0", "cpu1"};
  for (std::size_t l = 0; l < 3; ++l) {
    for (std::size_t i = 0; i < 10; ++i) {
      const auto& v = *(*got)[l * 10 + i];
      EXPECT_EQ(v.Metric, kNames[i]);
      EXPECT_EQ(v.Tags, std::string("cpu=") + lines[l]);
      EXPECT_EQ(v.MetricType, "gauge");
    }
  }
  const char* const counts[] = {"sys.host.cpu.softirq.higher50", "sys.host.cpu.softirq.higher70",
                                "sys.host.cpu.softirq.higher85", "sys.host.cpu.softirq.higher90"};
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& v = *(*got)[30 + k];
    EXPECT_EQ(v.Metric, counts[k]);
    EXPECT_EQ(v.Tags, "");
    EXPECT_EQ(v.Value, 0);
  }
  // cpu: 3 busy ticks of 243; values are rounded, gauges are not.
  EXPECT_DOUBLE_EQ((*got)[0]->Value, 1.2);
  EXPECT_DOUBLE_EQ((*got)[4]->Value, 98.8);
  EXPECT_DOUBLE_EQ((*got)[10]->Value, 0.8);  // cpu0: 1 of 121
  EXPECT_EQ(CpuGauge("sys_host_cpu_usage", "cpu"), 100.0 * 3 / 243);
  EXPECT_EQ(CpuGauge("sys_host_cpu_idle", "cpu0"), 100.0 * 120 / 121);
}

TEST_F(CpuMetricsTest, SoftIrqCountsLeaveOutTheAggregate) {
  // Over the interval: cpu0 72% soft-interrupt, cpu1 50%, the aggregate 61%.
  Sample("cpu 0 0 0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n");
  Sample("cpu 0 0 0 78 0 0 122 0 0 0\ncpu0 0 0 0 28 0 0 72 0 0 0\ncpu1 0 0 0 50 0 0 50 0 0 0\n");
  auto got = CpuMetrics();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 34u);
  EXPECT_DOUBLE_EQ((*got)[3]->Value, 61);
  EXPECT_DOUBLE_EQ((*got)[13]->Value, 72);
  EXPECT_EQ((*got)[30]->Value, 2);
  EXPECT_EQ((*got)[31]->Value, 1);
  EXPECT_EQ((*got)[32]->Value, 0);
  EXPECT_EQ((*got)[33]->Value, 0);
}

TEST_F(CpuMetricsTest, LinesWithoutAnIntervalAreLeftOut) {
  // cpu1 never moves (NaN), cpu2 is new in the second sample: only cpu and
  // cpu0 are reported, and the counts see neither of the others.
  Sample("cpu 10 0 0 10 0 0 0\ncpu0 5 0 0 5\ncpu1 5 0 0 5 0 0 0\n");
  Sample("cpu 20 0 0 20 0 0 9\ncpu0 10 0 0 10\ncpu1 5 0 0 5 0 0 0\ncpu2 0 0 0 0 0 0 9\n");
  auto got = CpuMetrics();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 24u);
  EXPECT_EQ((*got)[0]->Tags, "cpu=cpu");
  EXPECT_EQ((*got)[10]->Tags, "cpu=cpu0");
  EXPECT_EQ((*got)[20]->Value, 0);
  // The fixture with a CPU brought online between samples.
  sys::ProcStatHistory().Clear();
  SampleTree("proc_cpu_hotplug/t0");
  SampleTree("proc_cpu_hotplug/t1");
  auto hot = CpuMetrics();
  ASSERT_TRUE(hot.has_value());
  ASSERT_EQ(hot->size(), 24u);
  EXPECT_EQ((*hot)[19]->Tags, "cpu=cpu0");
}

TEST_F(CpuMetricsTest, EveryFigureOfACpuComesFromOneInterval) {
  // Ticks added per interval, alternating, in the order user nice system idle
  // iowait irq softirq steal guest. Nothing is added past Guest, so these nine
  // shares partition Total and sum to 100. The two intervals give different
  // shares (and totals, 200 and 50 ticks), so figures mixed from two
  // intervals miss 100 at every split of the reporting order.
  constexpr uint64_t kTicks[2][9] = {{20, 10, 40, 80, 10, 10, 10, 10, 10}, {20, 1, 2, 5, 4, 3, 5, 5, 5}};
  const char* const kCpus[] = {"cpu", "cpu0", "cpu1", "cpu2"};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> pushes{0};
  std::thread sampler([&] {
    uint64_t c[9] = {};
    uint64_t total = 0;
    for (uint64_t i = 0; !stop; ++i) {
      for (std::size_t f = 0; f < 9; ++f) {
        c[f] += kTicks[i % 2][f];
        total += kTicks[i % 2][f];
      }
      const sys::CpuUsage u{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], total};
      sys::ProcStat ps;
      for (const char* name : kCpus) ps.Cpus.emplace(name, std::make_shared<const sys::CpuUsage>(u));
      sys::ProcStatHistory().Push(std::move(ps));
      ++pushes;
    }
  });
  while (pushes < 2) std::this_thread::yield();

  // kNames order: usage iowait irq softirq idle user nice system steal guest.
  constexpr std::size_t kIdle = 4;
  int short_passes = 0, mixed = 0;
  std::string first_mixed;
  const uint64_t pushes_before = pushes;
  for (int pass = 0; pass < 50000; ++pass) {
    auto got = CpuMetrics();
    if (!got || got->size() != 44u) {
      ++short_passes;
      continue;
    }
    for (std::size_t cpu = 0; cpu < 4; ++cpu) {
      const auto v = [&](std::size_t i) { return (*got)[cpu * 10 + i]->Value; };
      double shares = 0;
      for (std::size_t i = 1; i < 10; ++i) shares += v(i);
      if (std::abs(shares - 100) > 1e-9 || std::abs(v(0) + v(kIdle) - 100) > 1e-9) {
        if (mixed++ == 0) {
          first_mixed = "pass " + std::to_string(pass) + " " + (*got)[cpu * 10]->Tags + ": shares sum to " +
                        std::to_string(shares) + ", usage + idle " + std::to_string(v(0) + v(kIdle));
        }
      }
    }
  }
  stop = true;
  sampler.join();
  EXPECT_EQ(short_passes, 0);
  EXPECT_EQ(mixed, 0) << first_mixed;
  // The sampler ran alongside the collector the whole time.
  EXPECT_GT(pushes - pushes_before, 100u);
}

}  // namespace
}  // namespace agent::funcs
