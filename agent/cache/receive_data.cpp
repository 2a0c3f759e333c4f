#include "agent/cache/receive_data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "agent/cache/delivery_state.h"
#include "agent/cache/resend_store.h"
#include "agent/cache/tier.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/ticker.h"
#include "corvane/log/log.h"
#include "common/base/thread_name.h"

namespace agent::cache {
namespace log = corvane::log;
using std::chrono::seconds;

std::shared_ptr<ReceiveData> ReceiveDataCache;

namespace {

constexpr int64_t kDefaultFrequency = 60;

int64_t TimerPeriod(int64_t period) {
  if (period >= 1) return period;
  log::WARNF("[cache][PackageDataTimer] package.frequency %d is below 1, using %d\n", period, kDefaultFrequency);
  return kDefaultFrequency;
}

constexpr const char* kNormalFailure = "[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry ";
constexpr const char* kGrayFailure = "[grpc][sendData] sender to transfer gray failed, retry ";

void PrintGrayWindow() {
  std::printf("===>[gray] reqNum: %lld, success: %lld, failed: %lld, StartSleepTime: %lld, sleep time: %lld\n",
              static_cast<long long>(ReqCount.load()), static_cast<long long>(SuccessCountGray.load()),
              static_cast<long long>(FailedCountGray.load()), static_cast<long long>(StartSleepTimeGray.load()),
              static_cast<long long>(SleepTimeGray.load()));
  std::fflush(stdout);
}

}  // namespace

bool ReceiveData::AddData(funcs::MetricValuePtr value, std::stop_token st) {
  return receive_queue_.Send(std::move(value), st);
}

std::size_t ReceiveData::appendData(funcs::MetricValuePtr value) {
  std::lock_guard lk(batch_mu_);
  items_.push_back(std::move(value));
  return items_.size();
}

std::size_t ReceiveData::BatchLen() {
  std::lock_guard lk(batch_mu_);
  return items_.size();
}

void ReceiveData::startToStore(const std::string& dir) { StoreBatch(dir, items_); }

void ReceiveData::sendData(const std::stop_token& st) {
  int64_t now = 0;
  {
    std::lock_guard lk(batch_mu_);
    now = common::UnixSeconds();
    ReqCount.fetch_add(1);
    sendToTier(NormalTier(), now, st);
    sendToTier(GrayTier(), now, st);
    items_ = funcs::MetricList();
  }
  EvaluateBackoff(now);
}

void ReceiveData::sendToTier(const Tier& tier, int64_t now, const std::stop_token& st) {
  // Settings are looked up at each use: a reload during the attempts and
  // pauses applies to this batch's remaining steps.
  const bool gray = &tier == &GrayTier();
  if (tier.WindowOpen(now)) {
    if (gray) PrintGrayWindow();
    startToStore(tier.resend_dir());
    return;
  }
  if (gray && config::Config()->transfer.gray.empty()) return;
  const char* failure_text = gray ? kGrayFailure : kNormalFailure;
  const bool sent = SendAttempts(tier, items_, st, [&](bool ok, int attempt) {
    if (ok) {
      tier.success.fetch_add(1);
      return;
    }
    tier.failed.fetch_add(1);
    log::ERROR(failure_text, attempt);
  });
  if (sent) return;
  if (config::Config()->resend.enabled) {
    startToStore(tier.resend_dir());
  } else {
    stats::UnstoredDroppedNum.fetch_add(static_cast<int64_t>(items_.size()));
  }
}

void ReceiveData::consume(funcs::MetricValuePtr value, int64_t limit, const std::stop_token& st) {
  if (static_cast<int64_t>(receive_queue_.Len()) < limit) {
    const std::size_t len = appendData(std::move(value));
    // package.size is looked up once per batch, when its first value arrives.
    if (len == 1) batch_size_ = config::Config()->package.size;
    if (static_cast<int64_t>(len) >= batch_size_) sendData(st);
  } else {
    stats::QueueDroppedNum.fetch_add(1);
    log::ERROR("[cache][StoreMetricValue] receiveQueue len exceed!");
  }
}

void ReceiveData::tick(const std::stop_token& st) {
  if (BatchLen() > 0) sendData(st);
}

std::jthread ReceiveData::StoreMetricValue(int64_t limit) {
  return std::jthread([this, limit](std::stop_token st) {
    common::SetThreadName("queue-consumer");
    if (!common::SleepFor(seconds(common::RandInt(10)), st)) return;
    std::puts("[cache][PackageDataTimer] start consumer data.");
    std::fflush(stdout);
    for (;;) {
      // Take without waiting while values are queued: a stop-aware wait costs
      // far more than the hand-off itself.
      auto value = receive_queue_.TryReceive();
      if (!value) value = receive_queue_.Receive(st);
      if (!value) return;
      consume(std::move(*value), limit, st);
    }
  });
}

std::jthread ReceiveData::PackageDataTimer(int64_t period) {
  const seconds every(TimerPeriod(period));
  return std::jthread([this, every](std::stop_token st) {
    common::SetThreadName("package-timer");
    common::Ticker ticker(every);
    while (ticker.Wait(st)) tick(st);
  });
}

std::jthread ReceiveData::MetricValueSender(int64_t period, int64_t limit) {
  const seconds every(TimerPeriod(period));
  return std::jthread([this, every, limit](std::stop_token st) {
    common::SetThreadName("queue-sender");
    // The wait on the queue is cut into short real-time slices so that a
    // replaced clock is looked at often enough to notice the timer.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    common::Ticker ticker(every);
    while (!st.stop_requested()) {
      if (ticker.Due()) {
        tick(st);
        continue;
      }
      const auto wait = std::min<common::Duration>(ticker.Remaining(), kSlice);
      if (auto value = receive_queue_.ReceiveFor(wait, st)) consume(std::move(*value), limit, st);
    }
  });
}

}  // namespace agent::cache
