// Task queue for the listeners: each connection on a thread of its own, so an
// idle keep-alive client never holds a worker that another client needs.
#pragma once

#include <httplib.h>

#include <functional>

#include "agent/http/server/connection_slots.h"

namespace agent::http {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  // A connection is started once it has a place in `slots`; until then the
  // accept loop waits and further clients wait in the listen queue.
  explicit ConnectionThreads(ConnectionSlots& slots) : slots_(slots) {}
  void enqueue(std::function<void()> fn) override;
  // Waits until every connection thread has ended.
  void shutdown() override;

 private:
  ConnectionSlots& slots_;
};

}  // namespace agent::http
