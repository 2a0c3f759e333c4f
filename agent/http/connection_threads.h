// Task queue for the listeners: each connection on a thread of its own, so an
// idle keep-alive client never holds a worker that another client needs.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace agent::http {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  // At most `max_active` connections are served at once; the accept loop waits
  // for a free place, so further clients wait in the listen queue.
  explicit ConnectionThreads(std::size_t max_active) : max_active_(max_active) {}
  void enqueue(std::function<void()> fn) override;
  // Waits until every connection thread has ended.
  void shutdown() override;

 private:
  const std::size_t max_active_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t active_ = 0;
};

}  // namespace agent::http
