// What a sampler reads a kernel file into, kept between readings to spare
// allocations.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/base/result.h"

namespace agent::toolkits::sys {

template <typename T>
class ReadBuffers {
 public:
  // read(file, readings) into the buffers, then push(readings); a failed read
  // pushes nothing. Callers sampling at the same time take turns.
  template <typename Read, typename Push>
  common::Status Sample(Read&& read, Push&& push) {
    std::lock_guard lk(mu_);
    if (auto st = read(file_, readings_); !st) return st;
    push(readings_);
    return {};
  }

 private:
  std::mutex mu_;
  std::string file_;
  std::vector<T> readings_;
};

}  // namespace agent::toolkits::sys
