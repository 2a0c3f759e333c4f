/*
 * Runs each task on a detached thread and counts it in active_, which enqueue keeps within the
 * limit and shutdown waits to see at zero.
 */
#include "agent/http/connection_threads.h"
#include "common/base/thread_name.h"

#include <thread>

namespace agent::http {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return active_ < max_active_; });
    ++active_;
  }
  std::thread([this, fn = std::move(fn)] {
    common::SetThreadName("http-conn");
    fn();
    std::lock_guard lk(mu_);
    --active_;
    // Notifying under the lock keeps shutdown from returning while this thread still needs cv_.
    cv_.notify_all();
  }).detach();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return active_ == 0; });
}

}  // namespace agent::http
