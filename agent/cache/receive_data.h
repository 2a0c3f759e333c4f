// The metric queue: collected values wait here for the batching consumer.
#pragma once

#include <cstddef>
#include <memory>

#include "agent/funcs/metric_value.h"
#include "common/base/chan.h"

namespace agent::cache {

struct ReceiveData {
  explicit ReceiveData(std::size_t queuelen) : receiveQueue(queuelen) {}
  common::Chan<funcs::MetricValuePtr> receiveQueue;
};

// Created by start-up before any task that uses it.
extern std::shared_ptr<ReceiveData> ReceiveDataCache;

}  // namespace agent::cache
