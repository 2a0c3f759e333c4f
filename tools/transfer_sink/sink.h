// What every method shares: failure injection, the printed line and the JSON file.
#pragma once

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "counting.h"
#include "options.h"

namespace tools::transfer_sink {

class Sink {
 public:
  explicit Sink(Options opts);

  bool OpenOut();

  // Returns a non-OK status when this call should fail on purpose.
  grpc::Status Admit();
  // While set (by the control file), every call fails as from a tier that is down.
  void SetUnavailable(bool on) { unavailable_.store(on); }

  Counting& counting() { return counting_; }

  void Record(const std::string& summary, const grpc::Status& st, nlohmann::json line);

 private:
  Options opts_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<long> calls_{0};
  std::atomic<bool> unavailable_{false};
  Counting counting_;
  std::mutex mu_;
  std::ofstream out_;
};

}  // namespace tools::transfer_sink
