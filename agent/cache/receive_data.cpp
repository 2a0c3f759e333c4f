#include "agent/cache/receive_data.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/cache/delivery_state.h"
#include "agent/cache/resend_store.h"
#include "agent/cache/tier.h"
#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/stats/counters.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/thread_name.h"
#include "common/base/ticker.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cache {
namespace log = corvane::log;
using std::chrono::seconds;

std::shared_ptr<ReceiveData> ReceiveDataCache;

namespace {

int64_t TimerPeriod(int64_t period) {
  const int64_t used = config::Effective("package.frequency", period);
  if (used != period) log::WARNF("[cache][PackageDataTimer] package.frequency %d is below 1, using %d\n", period, used);
  return used;
}

constexpr const char* kNormalFailure = "[cache][sendData] ReceiveData\xEF\xBC\x8C sender to transfer failed, retry ";
constexpr const char* kGrayFailure = "[grpc][sendData] sender to transfer gray failed, retry ";

// Values spilled per write: a full queue costs one append per 1000 values.
constexpr std::size_t kSpillBatch = 1000;
constexpr int64_t kSpillWarnEvery = 60;

unsigned TierBit(const Tier& tier) { return &tier == &GrayTier() ? 2u : 1u; }

void PrintGrayWindow() {
  std::printf("===>[gray] reqNum: %lld, success: %lld, failed: %lld, StartSleepTime: %lld, sleep time: %lld\n",
              static_cast<long long>(ReqCount.load()), static_cast<long long>(SuccessCountGray.load()),
              static_cast<long long>(FailedCountGray.load()), static_cast<long long>(StartSleepTimeGray.load()),
              static_cast<long long>(SleepTimeGray.load()));
  std::fflush(stdout);
}

}  // namespace

bool ReceiveData::AddData(model::MetricValuePtr value, std::stop_token st) {
  if (intake_.fetch_add(1, std::memory_order_acq_rel) & kIntakeClosed) {
    intake_.fetch_sub(1, std::memory_order_release);
    return false;
  }
  bool taken = true;
  if (!config::Config()->resend.enabled) {
    taken = receive_queue_.Send(std::move(value), st);
  } else if (!receive_queue_.TrySend(value)) {
    spill(std::move(value));
  }
  if (taken) accepted_.fetch_add(1, std::memory_order_relaxed);
  intake_.fetch_sub(1, std::memory_order_release);
  return taken;
}

void ReceiveData::spill(model::MetricValuePtr value) {
  model::MetricList full;
  {
    std::lock_guard lk(spill_mu_);
    spill_.push_back(std::move(value));
    ++spilled_unreported_;
    warnSpilled(common::UnixSeconds());
    if (spill_.size() >= kSpillBatch) full.swap(spill_);
  }
  if (!full.empty()) storeEverywhere(full);
}

void ReceiveData::warnSpilled(int64_t now) {
  if (spilled_unreported_ == 0 || (spill_warned_at_ != 0 && now - spill_warned_at_ < kSpillWarnEvery)) return;
  log::WARNF("[cache][StoreMetricValue] receiveQueue len exceed! %d values spilled to the resend buffer\n",
             spilled_unreported_);
  spill_warned_at_ = now;
  spilled_unreported_ = 0;
}

void ReceiveData::FlushSpill() {
  model::MetricList pending;
  {
    std::lock_guard lk(spill_mu_);
    warnSpilled(common::UnixSeconds());
    pending.swap(spill_);
  }
  if (!pending.empty()) storeEverywhere(pending);
}

void ReceiveData::storeEverywhere(const model::MetricList& values) {
  const auto cfg = config::Config();
  std::lock_guard fl(flight_mu_);
  if (drained_) return;
  StoreBatch(cfg->resend.datadir, values);
  if (!cfg->transfer.gray.empty()) StoreBatch(cfg->resend.datadirgray, values);
}

ReceiveData::DrainResult ReceiveData::Drain(std::chrono::steady_clock::time_point deadline) {
  // A collector that returns after the stop began must find the queue closed
  // rather than leave values in memory nobody drains any more.
  model::MetricList rest;
  intake_.fetch_or(kIntakeClosed, std::memory_order_acq_rel);
  while ((intake_.load(std::memory_order_acquire) & ~kIntakeClosed) != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    while (auto v = receive_queue_.TryReceive()) rest.push_back(std::move(*v));  // room for a waiting put
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Polled rather than a timed wait: a timed lock on the steady clock goes
  // through pthread_mutex_clocklock, which ThreadSanitizer does not see, and
  // it would then check what this lock guards as unguarded.
  std::unique_lock batch(batch_mu_, std::defer_lock);
  while (!batch.try_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool have_batch = batch.owns_lock();
  while (auto v = receive_queue_.TryReceive()) rest.push_back(std::move(*v));
  {
    std::lock_guard lk(spill_mu_);
    rest.insert(rest.end(), spill_.begin(), spill_.end());
    spill_.clear();
  }
  const auto cfg = config::Config();
  const bool gray = !cfg->transfer.gray.empty();
  std::lock_guard fl(flight_mu_);
  drained_ = true;
  // The batch goes to the tiers that have not had it: all of them unless a
  // send we could not wait for already handled some.
  model::MetricList batch_values;
  unsigned batch_done = 0;
  if (have_batch || in_flight_) {
    batch_values = items_;
    batch_done = in_flight_ ? tiers_done_ : 0;
  }
  DrainResult out;
  out.values = batch_values.size() + rest.size();
  if (!cfg->resend.enabled) {
    stats::UnstoredDroppedNum.fetch_add(static_cast<int64_t>(out.values));
    return out;
  }
  out.stored = true;
  auto store = [&](const std::string& dir, unsigned bit) {
    model::MetricList all;
    if (!(batch_done & bit)) all = batch_values;
    all.insert(all.end(), rest.begin(), rest.end());
    if (!all.empty()) StoreBatch(dir, all);
  };
  store(cfg->resend.datadir, 1u);
  if (gray) store(cfg->resend.datadirgray, 2u);
  if (have_batch) items_ = model::MetricList();
  return out;
}

std::size_t ReceiveData::appendData(model::MetricValuePtr value) {
  std::lock_guard lk(batch_mu_);
  items_.push_back(std::move(value));
  return items_.size();
}

std::size_t ReceiveData::BatchLen() {
  std::lock_guard lk(batch_mu_);
  return items_.size();
}

void ReceiveData::startToStore(const std::string& dir, unsigned tier_bit) {
  std::lock_guard fl(flight_mu_);
  if (drained_) return;
  StoreBatch(dir, items_);
  tiers_done_ |= tier_bit;
}

void ReceiveData::sendData(const std::stop_token& st) {
  int64_t now = 0;
  {
    std::lock_guard lk(batch_mu_);
    now = common::UnixSeconds();
    ReqCount.fetch_add(1);
    {
      std::lock_guard fl(flight_mu_);
      in_flight_ = true;
      tiers_done_ = 0;
    }
    sendToTier(NormalTier(), now, st);
    sendToTier(GrayTier(), now, st);
    {
      std::lock_guard fl(flight_mu_);
      in_flight_ = false;
    }
    items_ = model::MetricList();
  }
  EvaluateBackoff(now);
}

void ReceiveData::sendToTier(const Tier& tier, int64_t now, const std::stop_token& st) {
  // Settings are looked up at each use: a reload during the attempts and
  // pauses applies to this batch's remaining steps.
  const bool gray = &tier == &GrayTier();
  const unsigned bit = TierBit(tier);
  if (tier.WindowOpen(now)) {
    if (gray) PrintGrayWindow();
    startToStore(tier.resend_dir(), bit);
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
  if (sent) {
    std::lock_guard fl(flight_mu_);
    tiers_done_ |= bit;
    return;
  }
  if (config::Config()->resend.enabled) {
    startToStore(tier.resend_dir(), bit);
  } else {
    stats::UnstoredDroppedNum.fetch_add(static_cast<int64_t>(items_.size()));
  }
}

void ReceiveData::consume(model::MetricValuePtr value, int64_t limit, const std::stop_token& st) {
  if (static_cast<int64_t>(receive_queue_.Len()) < limit) {
    const std::size_t len = appendData(std::move(value));
    // package.size is looked up once per batch, when its first value arrives.
    if (len == 1) batch_size_ = config::Effective(*config::Config(), "package.size");
    if (static_cast<int64_t>(len) >= batch_size_) sendData(st);
  } else if (config::Config()->resend.enabled) {
    spill(std::move(value));
  } else {
    stats::QueueDroppedNum.fetch_add(1);
    log::ERROR("[cache][StoreMetricValue] receiveQueue len exceed!");
  }
}

void ReceiveData::tick(const std::stop_token& st) {
  FlushSpill();
  if (BatchLen() > 0) sendData(st);
}

std::jthread ReceiveData::StoreMetricValue(int64_t limit) {
  return std::jthread([this, limit](std::stop_token st) {
    common::SetThreadName("queue-consumer");
    const log::TaskRepeatLimit quiet_repeats;
    if (!common::SleepFor(seconds(common::RandInt(10)), st)) return;
    std::puts("[cache][PackageDataTimer] start consumer data.");
    std::fflush(stdout);
    for (;;) {
      // Take without waiting while values are queued: a stop-aware wait costs
      // far more than the hand-off itself.
      // A stop leaves what is queued to Drain, which writes it in one go.
      if (st.stop_requested()) return;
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
    const log::TaskRepeatLimit quiet_repeats;
    common::Ticker ticker(every);
    while (ticker.Wait(st)) tick(st);
  });
}

std::jthread ReceiveData::MetricValueSender(int64_t period, int64_t limit) {
  const seconds every(TimerPeriod(period));
  return std::jthread([this, every, limit](std::stop_token st) {
    common::SetThreadName("queue-sender");
    const log::TaskRepeatLimit quiet_repeats;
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
