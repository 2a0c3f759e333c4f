// The metric queue and the current batch: collected values wait on the queue
// for the consumer, which cuts them into batches sent by size or by timer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/model/metric_value.h"
#include "common/base/chan.h"

namespace agent::cache {

struct Tier;

class ReceiveData {
 public:
  explicit ReceiveData(std::size_t queuelen) : receive_queue_(queuelen) {}

  // Puts one value on the queue. With resend on, a value that finds the queue
  // full is spilled to the resend buffer instead and the call never waits;
  // with resend off it waits while the queue is full. False when stopped, or
  // once Drain has begun: the value was not taken.
  bool AddData(model::MetricValuePtr value, std::stop_token st = {});
  // Values AddData took since start. Final once Drain has begun, so the stop
  // can tell how many collected values never reached memory it drains.
  int64_t Accepted() const { return accepted_.load(std::memory_order_acquire); }

  // Writes spilled values not yet on disk (also done at every timer tick).
  void FlushSpill();

  // The stop's last step, once the tasks feeding and sending the batch were
  // asked to end: every value still in memory (the batch, the queue, the
  // spill buffer) is written to each tier's resend directory when resend is
  // on, else counted as dropped. It first closes the intake and waits (until
  // `deadline`) for puts under way, so no value arrives after it. A send still in progress is waited for until
  // `deadline`; past it, the batch being sent is written for the tiers that
  // have not had it yet. Nothing is stored by this object afterwards.
  struct DrainResult {
    std::size_t values = 0;  // values that were still in memory
    bool stored = false;     // written (resend on) or dropped
  };
  DrainResult Drain(std::chrono::steady_clock::time_point deadline);

  // Start the consumer / the package timer / both in one loop. Each returns the
  // task's thread; the agent keeps them for its life, tests stop them.
  std::jthread StoreMetricValue(int64_t limit);
  std::jthread PackageDataTimer(int64_t period);
  std::jthread MetricValueSender(int64_t period, int64_t limit);

  // Appends under the batch lock; returns the batch length after the append.
  std::size_t appendData(model::MetricValuePtr value);
  // Sends the current batch to the normal and, when configured, the gray tier,
  // storing it for resending when that fails or a back-off window is open.
  // A stop request ends the attempts; the batch is then stored as after a failure.
  void sendData(const std::stop_token& st = {});
  // Batch length read under the batch lock.
  std::size_t BatchLen();
  // Values waiting on the queue, and its capacity.
  std::size_t QueueLen() const { return receive_queue_.Len(); }
  std::size_t QueueCap() const { return receive_queue_.Cap(); }

 private:
  friend class ReceiveDataTestPeer;

  // Appends the current batch to the resend file of `dir`; batch lock held.
  // Does nothing once Drain has run.
  // `tier_bit` marks the tier that now has the batch (see tiers_done_).
  void startToStore(const std::string& dir, unsigned tier_bit = 0);
  // Writes `values` to the resend directory of every tier in use.
  void storeEverywhere(const model::MetricList& values);
  // A value that found the queue full: buffered, written 1000 at a time.
  void spill(model::MetricValuePtr value);
  // The rate-limited line about spilled values; spill lock held.
  void warnSpilled(int64_t now);
  // One tier's part of a send: stored at once inside its back-off window,
  // otherwise attempted and stored after failing when resending is on.
  void sendToTier(const Tier& tier, int64_t now, const std::stop_token& st);
  // One value taken off the queue: appended and sent when the batch is full,
  // or dropped when the queue is full again right after the take.
  void consume(model::MetricValuePtr value, int64_t limit, const std::stop_token& st);
  // Timer tick: sends a non-empty batch.
  void tick(const std::stop_token& st);

  // Guards `items_`; held for a whole send, attempts and pauses included.
  std::mutex batch_mu_;
  model::MetricList items_;
  // What Drain needs to know about a send it could not wait for: whether one
  // is under way and which tiers already have its batch (sent or stored).
  std::mutex flight_mu_;
  bool in_flight_ = false;
  unsigned tiers_done_ = 0;
  bool drained_ = false;
  // Values spilled and not yet written, and the state of their log line.
  std::mutex spill_mu_;
  model::MetricList spill_;
  int64_t spill_warned_at_ = 0;
  int64_t spilled_unreported_ = 0;
  common::Chan<model::MetricValuePtr> receive_queue_;
  // AddData calls under way, plus kIntakeClosed once Drain has begun.
  static constexpr int64_t kIntakeClosed = int64_t{1} << 62;
  std::atomic<int64_t> intake_{0};
  std::atomic<int64_t> accepted_{0};
  // package.size in force for the batch being filled (consumer only).
  int64_t batch_size_ = 0;
};

// Created by start-up before any task that uses it.
extern std::shared_ptr<ReceiveData> ReceiveDataCache;

}  // namespace agent::cache
