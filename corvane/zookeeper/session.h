// One client session of the ZooKeeper C client: owns the handle, tracks the
// session state reported by the client's events, hands each child watch its
// own one-shot event queue, and gives the handle up (closes it) once a
// connection attempt failed, so a new session can be opened after a pause
// instead of the client retrying without one. After the loss of a working
// connection the client's move to the next server is held for a drawn pause.
#pragma once

#include <zookeeper/zookeeper.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/chan.h"
#include "corvane/zookeeper/client_log.h"
#include "corvane/zookeeper/connect_round.h"
#include "corvane/zookeeper/zk_target.h"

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

class Session : private ClientLineSink {
 public:
  // Bound of the drawn pause before the client tries the next server after
  // losing a working connection; below the 4 s session time-out, so a move to
  // a live server keeps the session.
  static constexpr std::chrono::milliseconds kLossSpread{3'000};
  // kUnreachable: an attempt failed; the handle is closed.
  // kAuthFailed: the server refused the session's credentials.
  enum class WaitResult { kConnected, kEnded, kUnreachable, kAuthFailed, kStopped, kTimedOut };

  // The handle, held open for as long as this lives. Empty when the session
  // is closed or being closed; a call on the handle holds one throughout.
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), zh_(std::exchange(other.zh_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use();
    explicit operator bool() const { return zh_ != nullptr; }
    zhandle_t* get() const { return zh_; }

   private:
    friend class Session;
    Use(Session* owner, zhandle_t* zh) : owner_(owner), zh_(zh) {}
    Session* owner_ = nullptr;
    zhandle_t* zh_ = nullptr;
  };

  // Opens a session over `servers` ("host:port,host:port"); returns once the
  // client accepted the list, before any connection is made. nullptr when the
  // client rejects the list. With `auth` the credentials are added before any
  // request, and the client sends them again on each reconnection of this
  // session; a new session needs them added again.
  static std::shared_ptr<Session> Open(const std::string& servers, int timeout_ms,
                                       const std::optional<ZkAuth>& auth = std::nullopt);
  // Closes the handle (see Close).
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The handle the session was opened with, as an identity only: calls go
  // through Acquire.
  zhandle_t* handle() const { return opened_; }
  Use Acquire();
  // Waits on the session events until one says the session is established
  // and its credentials, if any, accepted (kConnected), can never be (kEnded:
  // expired or refused; kAuthFailed) or an attempt failed (kUnreachable);
  // kStopped when `st` asked to stop first.
  // Without a reachable server it waits for ever.
  WaitResult WaitConnected(std::stop_token st);
  // The same for at most `limit`; kTimedOut when it passed first.
  WaitResult WaitConnectedFor(std::stop_token st, std::chrono::milliseconds limit);
  bool Connected();
  // An attempt failed: the handle is closed or about to be.
  bool Unreachable() const;

  // Closes the handle once no call holds it (the client fails a pending call
  // at its next failed attempt at the latest); every watch that has not fired
  // then receives a "not watching" event so that its waiter learns the watch
  // is gone. Never called on the client's own threads.
  void Close();

  // Registers a one-shot child watch: the id to give the client as the
  // watcher context and the queue its single event is delivered to.
  std::pair<uint64_t, std::shared_ptr<EventChan>> NewWatch();
  // Forgets a watch the client did not accept (the request failed).
  void DropWatch(uint64_t id);

  static void SessionWatcher(zhandle_t* zh, int type, int state, const char* path, void* ctx);
  static void ChildWatcher(zhandle_t* zh, int type, int state, const char* path, void* ctx);
  static void AuthDone(int rc, const void* data);

 private:
  Session() = default;
  void OnClientLine(std::string_view line) override;
  void HoldAfterLoss();
  void CloseUnreachable();
  void HoldUntilClosing();
  bool CallsPending();
  void OnSessionState(int state);
  void AddAuth(zhandle_t* zh, const ZkAuth& auth);
  void OnAuth(int rc);
  void Fire(uint64_t id, ZkEvent event);
  void Release();
  WaitResult Settled() const;

  zhandle_t* opened_ = nullptr;
  log_callback_fn log_slot_ = nullptr;
  std::weak_ptr<Session> self_;

  // The open handle and the calls holding it.
  std::mutex handle_mu_;
  std::condition_variable handle_idle_;
  zhandle_t* zh_ = nullptr;
  bool closing_ = false;
  int in_use_ = 0;

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  ConnectRound round_;
  bool connected_once_ = false;
  // The server's answer to the credentials is awaited; auth_rc_ holds it.
  bool auth_pending_ = false;
  int auth_rc_ = 0;
  bool ended_ = false;
  bool unreachable_ = false;
  bool close_started_ = false;
  bool handle_closing_ = false;  // zookeeper_close is being called
  std::stop_source close_requested_;
  uint64_t next_watch_ = 1;
  std::map<uint64_t, std::shared_ptr<EventChan>> watches_;
};

}  // namespace corvane::zookeeper
