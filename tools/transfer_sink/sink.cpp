/*
 * Decides whether a call fails and logs the outcome: the status Admit picks is meant to be passed
 * on to Record. OpenOut belongs before serving starts, since it touches out_ without the mutex.
 */
#include "sink.h"

#include <ctime>
#include <iostream>
#include <thread>

namespace tools::transfer_sink {

Sink::Sink(Options opts) : opts_(std::move(opts)), start_(std::chrono::steady_clock::now()) {}

bool Sink::OpenOut() {
  if (opts_.out.empty()) return true;
  out_.open(opts_.out, std::ios::app);
  return out_.is_open();
}

grpc::Status Sink::Admit() {
  if (opts_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opts_.delay_ms));
  long n = calls_.fetch_add(1) + 1;
  grpc::Status st = grpc::Status::OK;
  // With fail_first at 2, calls 1 and 2 are refused and call 3 moves on to the time check.
  if (n <= opts_.fail_first) {
    st = grpc::Status(grpc::StatusCode::UNAVAILABLE, "failing first calls");
  } else if (std::chrono::steady_clock::now() - start_ < std::chrono::seconds(opts_.fail_for_s)) {
    st = grpc::Status(grpc::StatusCode::UNAVAILABLE, "failing for a while after start");
  } else if (unavailable_.load()) {
    st = grpc::Status(grpc::StatusCode::UNAVAILABLE, "switched to unavailable");
  }
  if (!st.ok()) counting_.Refused();
  return st;
}

void Sink::Record(const std::string& summary, const grpc::Status& st, nlohmann::json line) {
  std::lock_guard lock(mu_);
  std::cout << summary << (st.ok() ? "" : " -> UNAVAILABLE") << std::endl;
  if (!st.ok() || !out_.is_open()) return;
  line["time"] = static_cast<int64_t>(std::time(nullptr));
  // Without the replace handler, dump throws on invalid UTF-8; here the bad bytes become
  // replacement characters.
  out_ << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  out_.flush();
}

}  // namespace tools::transfer_sink
