// The metric queue and the current batch: collected values wait on the queue
// for the consumer, which cuts them into batches sent by size or by timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "agent/funcs/metric_value.h"
#include "common/base/chan.h"

namespace agent::cache {

struct Tier;

class ReceiveData {
 public:
  explicit ReceiveData(std::size_t queuelen) : receive_queue_(queuelen) {}

  // Puts one value on the queue, waiting while it is full; false only when stopped.
  bool AddData(funcs::MetricValuePtr value, std::stop_token st = {});

  // Start the consumer / the package timer / both in one loop. Each returns the
  // task's thread; the agent keeps them for its life, tests stop them.
  std::jthread StoreMetricValue(int64_t limit);
  std::jthread PackageDataTimer(int64_t period);
  std::jthread MetricValueSender(int64_t period, int64_t limit);

  // Appends under the batch lock; returns the batch length after the append.
  std::size_t appendData(funcs::MetricValuePtr value);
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
  void startToStore(const std::string& dir);
  // One tier's part of a send: stored at once inside its back-off window,
  // otherwise attempted and stored after failing when resending is on.
  void sendToTier(const Tier& tier, int64_t now, const std::stop_token& st);
  // One value taken off the queue: appended and sent when the batch is full,
  // or dropped when the queue is full again right after the take.
  void consume(funcs::MetricValuePtr value, int64_t limit, const std::stop_token& st);
  // Timer tick: sends a non-empty batch.
  void tick(const std::stop_token& st);

  // Guards `items_`; held for a whole send, attempts and pauses included.
  std::mutex batch_mu_;
  funcs::MetricList items_;
  common::Chan<funcs::MetricValuePtr> receive_queue_;
  // package.size in force for the batch being filled (consumer only).
  int64_t batch_size_ = 0;
};

// Created by start-up before any task that uses it.
extern std::shared_ptr<ReceiveData> ReceiveDataCache;

}  // namespace agent::cache
