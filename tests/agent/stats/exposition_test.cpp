/*
 * Checks the Prometheus text the agent writes, from single numbers up to a whole scrape. Small
 * hand-built families pin the exact text of values, escapes, histograms and summaries, and a
 * second implementation of the number rule checks the formatter over many generated values. Later
 * tests fill the process-wide gauge store and compare two routes to the same text: gauges written
 * straight from the store, and families collected through the registry. The last test pipes
 * gauges, process and scrape families through promtool. Gauges and scrape counts outlive a test,
 * so checks on them look for particular lines or compare two texts made from the same state.
 */
#include "agent/stats/exposition.h"

#include <gtest/gtest.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include "agent/stats/gauges.h"
#include "agent/stats/self_families.h"
#include "tests/support/temp_dir.h"

namespace agent::stats {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

ClientMetric GaugeSample(std::vector<ClientMetric::Label> labels, double v) {
  ClientMetric m;
  m.label = std::move(labels);
  m.gauge.value = v;
  return m;
}

TEST(Exposition, SampleValuesAsTheReferenceClientWritesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {-0.0, "0"},        {1, "1"},
      {-1, "-1"},         {0.1, "0.1"},       {2.5, "2.5"},
      {123456, "123456"}, {1e6, "1e+06"},     {24576000, "2.4576e+07"},
      {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.7e21, "1.7e+21"},
      {NAN, "NaN"},       {inf, "+Inf"},      {-inf, "-Inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatSampleValue(v), want) << v;
}

// The rule as written for the reference client: format the shortest form in
// exponent notation, and keep it when its exponent is below -4 or from 6 on.
std::string ShortestFormRule(double v) {
  // The special values come first because to_chars would write them in its own spelling, such as
  // "nan" and "inf". The zero check also catches -0.0, which compares equal to 0 but would
  // otherwise keep its minus sign.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return "0";
  char buf[64];
  // Without a precision argument, to_chars gives the fewest digits that read back to the same
  // double. 24576000 becomes "2.4576e+07", exponent 7, and is returned like that; 123456 becomes
  // "1.23456e+05", exponent 5, and goes on to the fixed form.
  auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  const std::string s(buf, sci.ptr);
  const int exp = std::stoi(s.substr(s.find('e') + 1));
  if (exp < -4 || exp >= 6) return s;
  // The buffer can be reused because s holds its own copy. Within these exponents a fixed number
  // has at most 17 significant digits and a few leading zeros, so 64 characters are enough.
  auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

TEST(Exposition, SampleValuesFollowTheShortestFormRuleAtTheBoundsAndBetween) {
  std::vector<double> values = {
      1e-4, 1e6, -1e-4, -1e6, 999999.5, 0.5, -123456,
      // Whole numbers around 2^53, where the shortest form stops being the number's own digits.
      4503599627370496.0, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0, -9007199254740991.0, 1e15,
      1234567890123456.0, 1e16, 1e21,
      // Nine decimals and more near the bounds of plain notation.
      999999.999999999, 999999.9999999999, 0.000100001, 0.000123456789, 0.1 + 0.2};
  // Adds the closest doubles on both sides of each bound, where a formatter that rounds before
  // choosing the notation would pick the wrong one. Stepping towards 2 * v moves away from zero
  // for either sign, so the negative bounds get the same treatment as the positive ones.
  for (const double b : {1e-4, 1e6, 1.0, 0.001, 100000.0}) {
    for (const double v : {b, -b}) {
      values.push_back(std::nextafter(v, 0.0));
      values.push_back(std::nextafter(v, 2 * v));
    }
  }
  // The fixed seed repeats the same values on each run with the same standard library, so a
  // failing value can be reproduced.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-7, 9);
  std::uniform_int_distribution<int64_t> whole(-2000000, 2000000);
  std::uniform_int_distribution<int> digits(6, 17);
  for (int i = 0; i < 20000; ++i) {
    // Large whole numbers (byte sizes, counters), some with trailing zeros.
    const double big = std::trunc(std::pow(10.0, digits(rng)) * exponent(rng) / 9);
    values.push_back(big);
    // Clearing the last three digits gives trailing zeros: 123456789 becomes -123456000, whose
    // shortest form needs fewer digits than the number has.
    values.push_back(-std::trunc(big / 1000) * 1000);
    // Powers from 1e-7 to 1e9 fall on both sides of the two notation bounds, with alternating
    // signs.
    values.push_back(std::pow(10.0, exponent(rng)) * (i % 2 ? -1 : 1));
    values.push_back(static_cast<double>(whole(rng)));
    // Quarters are exact in binary, so these have at most two decimals.
    values.push_back(static_cast<double>(whole(rng)) / 4);
    // Rates over whole seconds and values of a few decimals, some of which
    // read back in nine decimals and some not.
    for (const double d : {10.0, 60.0, 100.0, 3.0, 1e4, 1e7, 1e9, 1e10, 1024.0}) {
      // The divisors spread the results over many sizes and lengths: 1234567 * 500 / 1e10 is
      // 0.06172835, while dividing by 3 mostly gives a fraction that fills all the digits of a
      // double.
      values.push_back(static_cast<double>(whole(rng)) * 500 / d);
    }
  }
  // ASSERT stops at the first mismatch; with about 280,000 values, one wrong rule would otherwise
  // flood the output.
  for (const double v : values) ASSERT_EQ(FormatSampleValue(v), ShortestFormRule(v)) << v;
}

// The families go in as b, empty, a and must come out by name. Help text escapes the backslash and
// the newline but leaves quotes alone, while label values escape quotes too. An empty help text
// still gets its HELP line, ending in a space, and a family without samples gets neither HELP nor
// TYPE.
TEST(Exposition, FamiliesByNameSeriesByLabelsEscapedAndEmptyFamiliesLeftOut) {
  MetricFamily b{"b_gauge", "line one\nback\\slash \"quoted\"", MetricType::Gauge, {}};
  b.metric.push_back(GaugeSample({{"dev", "sdb"}}, NAN));
  b.metric.push_back(GaugeSample({{"dev", "a\"b\\c\nd"}}, 2));
  b.metric.push_back(GaugeSample({{"dev", "sda"}}, 1));
  MetricFamily a{"a_counter", "", MetricType::Counter, {}};
  ClientMetric c;
  c.counter.value = 7;
  a.metric.push_back(c);
  MetricFamily empty{"a_plugin", "no member set", MetricType::Gauge, {}};

  EXPECT_EQ(WriteTextExposition({b, empty, a}),
            "# HELP a_counter \n"
            "# TYPE a_counter counter\n"
            "a_counter 7\n"
            "# HELP b_gauge line one\\nback\\\\slash \"quoted\"\n"
            "# TYPE b_gauge gauge\n"
            "b_gauge{dev=\"a\\\"b\\\\c\\nd\"} 2\n"
            "b_gauge{dev=\"sda\"} 1\n"
            "b_gauge{dev=\"sdb\"} NaN\n");
}

TEST(Exposition, HistogramAndSummaryLines) {
  MetricFamily h{"req_seconds", "latency", MetricType::Histogram, {}};
  ClientMetric hm;
  hm.label = {{"handler", "prometheus"}};
  hm.histogram.sample_count = 3;
  hm.histogram.sample_sum = 0.25;
  // Each pair is a cumulative count and its upper bound. No +Inf bucket is given here; the writer
  // must add it with the sample count, 3, and put le after the sample's own labels.
  hm.histogram.bucket = {{1, 0.1}, {3, 1}};
  h.metric.push_back(hm);
  MetricFamily s{"resp_bytes", "size", MetricType::Summary, {}};
  ClientMetric sm;
  sm.summary.sample_count = 2;
  sm.summary.sample_sum = 300;
  sm.summary.quantile = {{0.5, 100}};
  s.metric.push_back(sm);

  EXPECT_EQ(WriteTextExposition({s, h}),
            "# HELP req_seconds latency\n"
            "# TYPE req_seconds histogram\n"
            "req_seconds_bucket{handler=\"prometheus\",le=\"0.1\"} 1\n"
            "req_seconds_bucket{handler=\"prometheus\",le=\"1\"} 3\n"
            "req_seconds_bucket{handler=\"prometheus\",le=\"+Inf\"} 3\n"
            "req_seconds_sum{handler=\"prometheus\"} 0.25\n"
            "req_seconds_count{handler=\"prometheus\"} 3\n"
            "# HELP resp_bytes size\n"
            "# TYPE resp_bytes summary\n"
            "resp_bytes{quantile=\"0.5\"} 100\n"
            "resp_bytes_sum 300\n"
            "resp_bytes_count 2\n");
}

TEST(Exposition, ProcessAndScrapeFamilies) {
  ProcessSample p;
  p.cpu_seconds = 1.5;
  p.resident_bytes = 24576000;
  p.start_time_seconds = 1800000000;
  p.open_fds = 12;
  p.max_fds = 1024;
  const std::string process = WriteTextExposition(ProcessFamilies(p));
  EXPECT_NE(process.find("# TYPE process_cpu_seconds_total counter\nprocess_cpu_seconds_total 1.5\n"),
            std::string::npos);
  EXPECT_NE(process.find("process_resident_memory_bytes 2.4576e+07\n"), std::string::npos);
  EXPECT_NE(process.find("process_start_time_seconds 1.8e+09\n"), std::string::npos);
  EXPECT_NE(process.find("process_open_fds 12\n"), std::string::npos);

  // The scrape figures are kept outside this test and other tests add to them, so the patterns
  // below stop before the number and check just that the series exist.
  ObserveScrape(200, 0.003, 5000);
  const std::string scrape = WriteTextExposition(ScrapeFamilies());
  EXPECT_NE(scrape.find("http_requests_total{code=\"200\",handler=\"prometheus\"} "), std::string::npos);
  EXPECT_NE(scrape.find("http_request_duration_seconds_bucket{handler=\"prometheus\",le=\"0.005\"} "),
            std::string::npos);
  EXPECT_NE(scrape.find("http_response_size_bytes_count{handler=\"prometheus\"} "), std::string::npos);
}

// The metrics route writes the gauges from their own store, merged with the
// collected families; the text must be the one of collecting them all.
TEST(Exposition, GaugesWrittenFromTheirStoreMatchTheCollectedFamilies) {
  const double inf = std::numeric_limits<double>::infinity();
  InitGauges();
  // Byte order of label values, not numeric; escapes; special values.
  SetGauge(GaugeId::DiskIoUtil, {"sd10"}, 1.5);
  SetGauge(GaugeId::DiskIoUtil, {"sd2"}, NAN);
  SetGauge(GaugeId::DiskIoUtil, {"sd1"}, -inf);
  SetGauge(GaugeId::DiskDfUsed, {"/dev/b", "/mnt/x"}, 1e12);
  SetGauge(GaugeId::DiskDfUsed, {"/dev/a", "/mnt/\"q\\\n"}, 0.00001);
  // In the written text the character after /mnt is a space (0x20) here and the closing quote
  // (0x22) in the next member. Sorting by written text would therefore put "/mnt b" first, while
  // sorting by value puts the shorter "/mnt" first. Both routes must settle on the same order.
  SetGauge(GaugeId::DiskDfUsed, {"/dev/a", "/mnt b"}, 123456);  // its text sorts before "/mnt", its value after
  SetGauge(GaugeId::DiskDfUsed, {"/dev/a", "/mnt"}, -7);
  // A value past the family's label names does not make a second member.
  SetGauge(GaugeId::NetInBytes, {"eth9", "extra"}, 3);
  SetGauge(GaugeId::NetInBytes, {"eth9"}, 4);
  SetGauge(GaugeId::PluginFailNum, {}, 2);  // fewer values than names
  SetGauge(GaugeId::LoadAvg1Min, {}, 0.5);
  SetGauge(GaugeId::CpuSteal, {"cpu0"}, 1);
  SetGauge(GaugeId::CpuSteal, {"cpu1"}, 2);
  SetGauge(GaugeId::CpuSteal, {"cpu2"}, 3);
  RetainGauges(GaugeId::CpuSteal, {{"cpu1"}});           // removed members leave the text too
  SetGauge(GaugeId::TopProcessCpu, {"hidden", "1"}, 9);  // kept, never shown

  // Writes the current gauges by both routes and returns the text for further checks. Both sides
  // use the same fixed process sample, since live figures could change between the two calls.
  auto same_text = [] {
    const ProcessSample p{1, 1e7, 1e8, 1.8e9, 9, 1024};
    std::vector<DirectFamily> direct;
    AppendExposedGauges(direct);
    std::string text;
    AppendTextExposition(text, ProcessFamilies(p), std::move(direct));
    auto families = GaugeRegistry()->Collect();
    for (auto& f : ProcessFamilies(p)) families.push_back(std::move(f));
    EXPECT_EQ(text, WriteTextExposition(std::move(families)));
    return text;
  };
  // Equal texts prove just that the two routes agree, so a mistake shared by both would pass. The
  // checks below pin the content itself: the retained member, the overwritten value of eth9 and
  // the hidden family.
  const std::string text = same_text();
  EXPECT_NE(text.find("sys_host_cpu_steal{cpu=\"cpu1\"} 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("sys_host_cpu_steal{cpu=\"cpu0\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("sys_host_net_in_bytes{iface=\"eth9\"} 4\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("top_process"), std::string::npos) << text;

  // Registering after the first comparison shows that the direct route also picks up families that
  // join later.
  RegisterMemoryGauges();
  SetGauge(GaugeId::MemoryFree, {}, 1024);
  EXPECT_NE(same_text().find("sys_host_memory_free 1024\n"), std::string::npos);
}

// The whole exposition as the metrics route writes it, checked by the
// Prometheus project's own linter (installed by scripts/setup.sh).
TEST(Exposition, PromtoolAcceptsTheWholeExposition) {
  if (::access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  InitGauges();
  SetGauge(GaugeId::CpuUsage, {"cpu0"}, 12.5);
  SetGauge(GaugeId::CpuIdle, {"cpu0"}, NAN);
  // The quote, backslash and newline make the linter parse escaped label values, not just simple
  // ones.
  SetGauge(GaugeId::DiskDfFree, {"/dev/sda\"1", "/mnt/a\\b\nc"}, 1e12);
  RegisterMemoryGauges();
  SetGauge(GaugeId::MemoryUsed, {}, 123456789);
  auto families = GaugeRegistry()->Collect();
  for (auto& f : ProcessFamilies({1, 1e7, 1e8, 1.8e9, 9, 1024})) families.push_back(std::move(f));
  ObserveScrape(200, 0.01, 4000);
  for (auto& f : ScrapeFamilies()) families.push_back(std::move(f));
  const std::string text = WriteTextExposition(std::move(families));

  testsupport::TempDir dir;
  const std::string path = dir / "metrics.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool opens it.
  std::ofstream(path) << text;
  // popen reads standard output alone, so standard error is joined to it to bring the linter's
  // complaints into the failure message.
  FILE* p = ::popen(("/usr/bin/promtool check metrics < " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), p)) out += buf;
  // pclose waits for the command and returns its wait status, which is 0 only after a normal exit
  // with code 0. The output has been read to its end by then, so the child cannot be stuck on a
  // full pipe.
  EXPECT_EQ(::pclose(p), 0) << out << "\n" << text;
  EXPECT_NE(text.find("sys_host_disk_df_free{device=\"/dev/sda\\\"1\",mount=\"/mnt/a\\\\b\\nc\"} 1e+12"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace agent::stats
