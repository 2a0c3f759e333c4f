// One client session of the ZooKeeper C client: owns the handle, tracks the
// session state reported by the client's events, hands each child watch its
// own one-shot event queue, and routes the client's log lines into our logger.
#pragma once

#include <zookeeper/zookeeper.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "common/base/chan.h"

namespace corvane::zookeeper {

// One event of a watch or of the session. type and state are the client's
// ZOO_*_EVENT and ZOO_*_STATE values.
struct ZkEvent {
  int type = 0;
  int state = 0;
  std::string path;

  std::string String() const;
  // The watch was given up without firing because its session ended or was
  // closed: it will never report a change.
  bool WatchDroppedWhileDisconnected() const;
};

using EventChan = common::Chan<ZkEvent>;

class Session {
 public:
  enum class WaitResult { kConnected, kEnded, kStopped, kTimedOut };

  // Opens a session over `servers` ("host:port,host:port"); returns once the
  // client accepted the list, before any connection is made. nullptr when the
  // client rejects the list.
  static std::shared_ptr<Session> Open(const std::string& servers, int timeout_ms);
  // Closes the handle; every watch that has not fired receives a
  // "not watching" event so that its waiter learns the watch is gone.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  zhandle_t* handle() const { return zh_; }
  // Waits on the session events until one says the session is established
  // (kConnected) or can never be (kEnded: expired or refused); kStopped when
  // `st` asked to stop first. Without a reachable server it waits for ever.
  WaitResult WaitConnected(std::stop_token st);
  // The same for at most `limit`; kTimedOut when it passed first.
  WaitResult WaitConnectedFor(std::stop_token st, std::chrono::milliseconds limit);
  bool Connected() const;

  // Registers a one-shot child watch: the id to give the client as the
  // watcher context and the queue its single event is delivered to.
  std::pair<uint64_t, std::shared_ptr<EventChan>> NewWatch();
  // Forgets a watch the client did not accept (the request failed).
  void DropWatch(uint64_t id);

  static void SessionWatcher(zhandle_t* zh, int type, int state, const char* path, void* ctx);
  static void ChildWatcher(zhandle_t* zh, int type, int state, const char* path, void* ctx);

 private:
  Session() = default;
  void OnSessionState(int state);
  void Fire(uint64_t id, ZkEvent event);

  zhandle_t* zh_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  bool connected_once_ = false;
  bool ended_ = false;
  uint64_t next_watch_ = 1;
  std::map<uint64_t, std::shared_ptr<EventChan>> watches_;
};

// The client's log callback: each distinct line at most once per 30 s (see
// session.cpp), errors at warning level and the rest at debug level.
void ClientLogLine(const char* message);

}  // namespace corvane::zookeeper
