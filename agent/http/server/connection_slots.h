// The connection places of one listener. Idle peers must not keep new ones
// out: when every place is taken, the connection that has waited longest for
// a request (its first one, or the next on a keep-alive connection) is closed
// to make room. A connection in the middle of a request is never chosen; its
// deadline bounds it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

namespace agent::http {

class ConnectionSlots {
  struct Conn {
    int sock;
    bool waiting = false;
    bool closed = false;
    std::uint64_t since = 0;  // order in which connections began to wait
  };

 public:
  explicit ConnectionSlots(std::size_t places) : places_(places) {}
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // For the accept loop: waits for a free place, making one when all are taken
  // and a connection is waiting for a request.
  void Take();
  // The connection given the place has ended.
  void Give();
  // Waits until every place is free.
  void WaitAllFree();

  // A connection as its thread serves it. Ends before the socket is closed, so
  // a socket is only ever shut down while it is still this connection's.
  class Entry {
   public:
    Entry(ConnectionSlots& slots, int sock);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Waits for a request from now on: the connection may be closed for a
    // newcomer.
    void Waiting();
    // The request has come; false if the connection was closed meanwhile.
    bool Serving();

   private:
    ConnectionSlots& slots_;
    std::list<Conn>::iterator it_;
  };

 private:
  // Shuts down the connection that has waited longest; false if none waits.
  bool CloseLongestWaiting();

  const std::size_t places_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t taken_ = 0;
  // Closed for a newcomer, their places not yet given back.
  std::size_t closing_ = 0;
  std::uint64_t next_since_ = 0;
  std::list<Conn> conns_;
};

}  // namespace agent::http
