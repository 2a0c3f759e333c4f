#include "agent/cache/receive_data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "agent/cache/delivery_state.h"
#include "agent/cache/resend_store.h"
#include "agent/cache/senders.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "corvane/log/log.h"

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

// Attempts of one tier: 0, then 1 after a pause of up to 4 s, then 2 after up to
// 29 s. True when one attempt succeeded.
template <typename Attempt>
bool Attempts(stats::Counter& retries, StateVar& success, StateVar& failed, const char* failure_text,
              const std::stop_token& st, Attempt attempt_fn) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      retries.fetch_add(1);
      common::SleepFor(seconds(common::RandInt(attempt == 1 ? 5 : 30)), st);
    }
    if (attempt_fn(attempt).ok()) {
      success.fetch_add(1);
      return true;
    }
    failed.fetch_add(1);
    log::ERROR(failure_text, attempt);
  }
  return false;
}

}  // namespace

bool ReceiveData::AddData(funcs::MetricValuePtr value, std::stop_token st) {
  return receiveQueue.Send(std::move(value), st);
}

std::size_t ReceiveData::appendData(funcs::MetricValuePtr value) {
  std::lock_guard lk(batch_mu);
  items.push_back(std::move(value));
  return items.size();
}

std::size_t ReceiveData::BatchLen() {
  std::lock_guard lk(batch_mu);
  return items.size();
}

void ReceiveData::startToStore(const std::string& dir) { StoreBatch(dir, items); }

void ReceiveData::sendData(const std::stop_token& st) {
  int64_t now = 0;
  {
    std::lock_guard lk(batch_mu);
    now = common::UnixSeconds();
    ReqCount.fetch_add(1);
    // Settings are looked up at each use: a reload during the attempts and
    // pauses applies to this batch's remaining steps.
    if (InsideWindow(StartSleepTime.load(), SleepTime.load(), now)) {
      startToStore(config::Config()->resend.datadir);
    } else {
      const bool sent = Attempts(stats::TransferRetryNum, SuccessCount, FailedCount,
                                 "[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry ", st,
                                 [&](int attempt) { return SendUpdate(items, attempt); });
      if (const auto cfg = config::Config(); !sent && cfg->resend.enabled) startToStore(cfg->resend.datadir);
    }

    if (InsideWindow(StartSleepTimeGray.load(), SleepTimeGray.load(), now)) {
      std::printf("===>[gray] reqNum: %lld, success: %lld, failed: %lld, StartSleepTime: %lld, sleep time: %lld\n",
                  static_cast<long long>(ReqCount.load()), static_cast<long long>(SuccessCountGray.load()),
                  static_cast<long long>(FailedCountGray.load()), static_cast<long long>(StartSleepTimeGray.load()),
                  static_cast<long long>(SleepTimeGray.load()));
      std::fflush(stdout);
      startToStore(config::Config()->resend.datadirgray);
    } else if (!config::Config()->transfer.gray.empty()) {
      const bool sent = Attempts(stats::TransferGrayRetryNum, SuccessCountGray, FailedCountGray,
                                 "[grpc][sendData] sender to transfer gray failed, retry ", st,
                                 [&](int) { return SendUpdateGray(items); });
      if (const auto cfg = config::Config(); !sent && cfg->resend.enabled) startToStore(cfg->resend.datadirgray);
    }

    items = funcs::MetricList();
  }
  EvaluateBackoff(now);
}

void ReceiveData::consume(funcs::MetricValuePtr value, int64_t limit, const std::stop_token& st) {
  if (static_cast<int64_t>(receiveQueue.Len()) < limit) {
    const std::size_t len = appendData(std::move(value));
    // package.size is looked up once per batch, when its first value arrives.
    if (len == 1) batch_size_ = config::Config()->package.size;
    if (static_cast<int64_t>(len) >= batch_size_) sendData(st);
  } else {
    log::ERROR("[cache][StoreMetricValue] receiveQueue len exceed!");
  }
}

void ReceiveData::tick(const std::stop_token& st) {
  if (BatchLen() > 0) sendData(st);
}

std::jthread ReceiveData::StoreMetricValue(int64_t limit) {
  return std::jthread([this, limit](std::stop_token st) {
    if (!common::SleepFor(seconds(common::RandInt(10)), st)) return;
    std::puts("[cache][PackageDataTimer] start consumer data.");
    std::fflush(stdout);
    for (;;) {
      // Take without waiting while values are queued: a stop-aware wait costs
      // far more than the hand-off itself.
      auto value = receiveQueue.TryReceive();
      if (!value) value = receiveQueue.Receive(st);
      if (!value) return;
      consume(std::move(*value), limit, st);
    }
  });
}

std::jthread ReceiveData::PackageDataTimer(int64_t period) {
  const seconds every(TimerPeriod(period));
  return std::jthread([this, every](std::stop_token st) {
    auto next = common::Now() + every;
    for (;;) {
      if (!common::SleepFor(std::max<common::Duration>(next - common::Now(), common::Duration(0)), st)) return;
      tick(st);
      next += every;
      // After a long send, skip the ticks that passed instead of firing them in a burst.
      const auto now = common::Now();
      while (next <= now) next += every;
    }
  });
}

std::jthread ReceiveData::MetricValueSender(int64_t period, int64_t limit) {
  const seconds every(TimerPeriod(period));
  return std::jthread([this, every, limit](std::stop_token st) {
    // The wait on the queue is cut into short real-time slices so that a
    // replaced clock is looked at often enough to notice the timer.
    constexpr auto kSlice = std::chrono::milliseconds(50);
    auto next = common::Now() + every;
    while (!st.stop_requested()) {
      const auto now = common::Now();
      if (now >= next) {
        tick(st);
        next += every;
        const auto after = common::Now();
        while (next <= after) next += every;
        continue;
      }
      const auto wait = std::min<common::Duration>(next - now, kSlice);
      if (auto value = receiveQueue.ReceiveFor(wait, st)) consume(std::move(*value), limit, st);
    }
  });
}

}  // namespace agent::cache
