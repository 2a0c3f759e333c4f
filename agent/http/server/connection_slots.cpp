#include "agent/http/server/connection_slots.h"

#include <poll.h>
#include <sys/socket.h>

namespace agent::http {

void ConnectionSlots::Take() {
  std::unique_lock lk(mu_);
  while (taken_ >= places_) {
    // One at a time: the place of a connection being closed is on its way.
    if (closing_ == 0) CloseLongestWaiting();
    cv_.wait(lk);
  }
  ++taken_;
}

void ConnectionSlots::Give() {
  std::lock_guard lk(mu_);
  --taken_;
  // A place came back: the one the accept loop waits for after closing a
  // connection, whichever connection gave it.
  if (closing_ > 0) --closing_;
  cv_.notify_all();
}

void ConnectionSlots::WaitAllFree() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return taken_ == 0; });
}

bool ConnectionSlots::CloseLongestWaiting() {
  Conn* longest = nullptr;
  for (Conn& c : conns_) {
    if (!c.waiting || c.closed || (longest && longest->since < c.since)) continue;
    // A request that has already arrived is about to be served.
    pollfd p{c.sock, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) continue;
    longest = &c;
  }
  if (!longest) return false;
  longest->closed = true;
  longest->waiting = false;
  ++closing_;
  // Wakes its thread out of the wait; the thread closes the socket.
  ::shutdown(longest->sock, SHUT_RDWR);
  return true;
}

ConnectionSlots::Entry::Entry(ConnectionSlots& slots, int sock) : slots_(slots) {
  std::lock_guard lk(slots_.mu_);
  it_ = slots_.conns_.insert(slots_.conns_.end(), Conn{sock});
}

ConnectionSlots::Entry::~Entry() {
  std::lock_guard lk(slots_.mu_);
  slots_.conns_.erase(it_);
}

void ConnectionSlots::Entry::Waiting() {
  std::lock_guard lk(slots_.mu_);
  it_->waiting = true;
  it_->since = slots_.next_since_++;
  // An accept loop waiting for a place may take this one.
  slots_.cv_.notify_all();
}

bool ConnectionSlots::Entry::Serving() {
  std::lock_guard lk(slots_.mu_);
  it_->waiting = false;
  return !it_->closed;
}

}  // namespace agent::http
