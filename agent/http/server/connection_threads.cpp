#include "agent/http/server/connection_threads.h"

#include <thread>

#include "common/base/thread_name.h"

namespace agent::http {

void ConnectionThreads::enqueue(std::function<void()> fn) {
  slots_.Take();
  // The slots outlive this queue, which ends once every place is given back.
  std::thread([&slots = slots_, fn = std::move(fn)] {
    common::SetThreadName("http-conn");
    fn();
    slots.Give();
  }).detach();
}

void ConnectionThreads::shutdown() { slots_.WaitAllFree(); }

}  // namespace agent::http
