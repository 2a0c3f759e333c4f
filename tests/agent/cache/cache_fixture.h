// Shared set-up for the queue and resend tests: a manual clock, fixed random
// draws, fake senders with scripted outcomes, and resend directories in a
// temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/delivery_state.h"
#include "agent/cache/resend_read.h"
#include "agent/cache/resend_store.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "tests/support/fake_transport.h"
#include "tests/support/temp_dir.h"

namespace agent::cache::testing {

inline constexpr int64_t kStartSec = 1'800'000'000;

// One fake tier: answers from a script (true = success), then `fallback`.
struct FakeTier {
  std::mutex mu;
  std::deque<bool> script;
  bool fallback = true;
  std::vector<std::vector<std::string>> calls;  // metric names of each call
  std::vector<int> attempts;

  common::Status Call(const model::MetricList& values, int attempt) {
    std::lock_guard lk(mu);
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v->Metric);
    calls.push_back(std::move(names));
    attempts.push_back(attempt);
    bool ok = fallback;
    if (!script.empty()) {
      ok = script.front();
      script.pop_front();
    }
    return ok ? common::Status() : common::Status::Error("connection refused");
  }
  std::size_t Calls() {
    std::lock_guard lk(mu);
    return calls.size();
  }
  std::vector<std::size_t> Sizes() {
    std::lock_guard lk(mu);
    std::vector<std::size_t> out;
    for (const auto& c : calls) out.push_back(c.size());
    return out;
  }
};

class CacheTest : public ::testing::Test {
 protected:
  using Op = testsupport::FakeTransport::Op;
  using Sent = testsupport::FakeTransport::Sent;

  explicit CacheTest(bool auto_advance = true)
      : clock_(common::SysTime(std::chrono::seconds(kStartSec)), auto_advance) {}

  void SetUp() override {
    common::SetClock(&clock_);
    common::SetRandSource([](int64_t) { return 0; });
    ResetDeliveryState();
    storeTimeStamp.store(0);
    LatestFileName.store(0);
    retry0_ = stats::TransferRetryNum.load();
    gray_retry0_ = stats::TransferGrayRetryNum.load();
    config::GlobalConfig cfg;
    cfg.package.size = 100;
    cfg.package.frequency = 10;
    cfg.package.queuelen = 100;
    cfg.resend.enabled = true;
    cfg.resend.splittime = 60;
    cfg.resend.retentiontime = 3600;
    cfg.resend.datadir = dir_ / "data";
    cfg.resend.datadirgray = dir_ / "datagray";
    cfg.resend.max_values_per_s = 0;  // pacing has tests of its own
    config::SetConfig(cfg);
    transport_.SetAnswer(Op::kUpdate, [this](const Sent& s) { return normal_.Call(s.values, s.attempt); });
    transport_.SetAnswer(Op::kUpdateGray, [this](const Sent& s) { return gray_.Call(s.values, 0); });
  }
  void TearDown() override {
    common::SetRandSource({});
    common::SetClock(nullptr);
  }

  int64_t Retries() const { return stats::TransferRetryNum.load() - retry0_; }
  int64_t GrayRetries() const { return stats::TransferGrayRetryNum.load() - gray_retry0_; }
  std::string DataDir() const { return dir_ / "data"; }
  std::string GrayDir() const { return dir_ / "datagray"; }

  // Names of the entries of `dir` (none when it does not exist).
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Waits in real time (up to 5 s) for `pred`.
  template <typename Pred>
  static bool Eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  testsupport::TempDir dir_;
  common::ManualClock clock_;
  FakeTier normal_;
  FakeTier gray_;
  // Declared after the tiers it answers through, so it is uninstalled first.
  testsupport::FakeTransport transport_;
  int64_t retry0_ = 0;
  int64_t gray_retry0_ = 0;
};

inline model::MetricValuePtr Value(const std::string& metric, double v = 1) {
  auto out = std::make_shared<model::MetricValue>();
  out->Metric = metric;
  out->Endpoint = "127.0.0.2";
  out->Value = v;
  out->Timestamp = kStartSec;
  out->MetricType = "GAUGE";
  out->Frequency = 10;
  return out;
}

}  // namespace agent::cache::testing
