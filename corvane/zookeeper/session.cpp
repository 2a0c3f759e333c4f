#include "corvane/zookeeper/session.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/base/clock.h"
#include "common/base/random.h"
#include "common/base/thread_name.h"
#include "corvane/log/log.h"

namespace corvane::zookeeper {
namespace {

const char* StateName(int state) {
  if (state == ZOO_CONNECTED_STATE) return "connected";
  if (state == ZOO_CONNECTING_STATE) return "connecting";
  if (state == ZOO_ASSOCIATING_STATE) return "associating";
  if (state == ZOO_READONLY_STATE) return "read-only";
  if (state == ZOO_EXPIRED_SESSION_STATE) return "expired";
  if (state == ZOO_AUTH_FAILED_STATE) return "auth-failed";
  if (state == ZOO_NOTCONNECTED_STATE) return "disconnected";
  return "unknown";
}

const char* TypeName(int type) {
  if (type == ZOO_CREATED_EVENT) return "node-created";
  if (type == ZOO_DELETED_EVENT) return "node-deleted";
  if (type == ZOO_CHANGED_EVENT) return "node-data-changed";
  if (type == ZOO_CHILD_EVENT) return "node-children-changed";
  if (type == ZOO_SESSION_EVENT) return "session";
  if (type == ZOO_NOTWATCHING_EVENT) return "not-watching";
  return "unknown";
}

bool SessionOver(int state) { return state == ZOO_EXPIRED_SESSION_STATE || state == ZOO_AUTH_FAILED_STATE; }

}  // namespace

std::string ZkEvent::String() const {
  return std::string("{type:") + TypeName(type) + " state:" + StateName(state) + " path:" + path + "}";
}

bool ZkEvent::WatchDroppedWhileDisconnected() const {
  return type == ZOO_NOTWATCHING_EVENT && state != ZOO_CONNECTED_STATE;
}

Session::Use::~Use() {
  if (owner_ != nullptr) owner_->Release();
}

std::shared_ptr<Session> Session::Open(const std::string& servers, int timeout_ms, const std::optional<ZkAuth>& auth) {
  InitClientLogging();
  std::shared_ptr<Session> session(new Session());
  session->self_ = session;
  session->log_slot_ = AcquireLogSlot(session.get());
  if (session->log_slot_ == nullptr) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) log::WARN("[zookeeper] too many sessions open: new ones retry without pausing");
  }
  errno = 0;
  zhandle_t* zh = nullptr;
  {
    // The client's two threads take their name from the thread that starts
    // them, so they show as the client's, not as this caller's.
    char caller[16] = {};
    pthread_getname_np(pthread_self(), caller, sizeof caller);
    common::SetThreadName("zk-client");
    zh = zookeeper_init2(servers.c_str(), &Session::SessionWatcher, timeout_ms, nullptr, session.get(), 0,
                         session->log_slot_ != nullptr ? session->log_slot_ : &ClientLogLine);
    common::SetThreadName(caller);
  }
  if (zh == nullptr) return nullptr;
  // The client otherwise resolves the server list again (an address dump
  // over netlink, a read of /dev/urandom to shuffle) on every turn of its
  // loop, a ping every third of the session time-out: most of its CPU on an
  // idle session. A connection loss still resolves at once.
  constexpr int kResolutionDelayMs = 60'000;
  zoo_set_servers_resolution_delay(zh, kResolutionDelayMs);
  if (auth) session->AddAuth(zh, *auth);
  session->opened_ = zh;
  {
    std::lock_guard lock(session->handle_mu_);
    session->zh_ = zh;
  }
  // The attempt may have failed before the handle was stored, with nothing left
  // for the closer to close.
  if (session->Unreachable()) session->Close();
  return session;
}

// Queued before the first request: the client sends it right after each
// handshake of this session, ahead of anything else.
void Session::AddAuth(zhandle_t* zh, const ZkAuth& auth) {
  {
    std::lock_guard lock(mu_);
    auth_pending_ = true;
  }
  const int rc = zoo_add_auth(zh, auth.scheme.c_str(), auth.credential.data(), static_cast<int>(auth.credential.size()),
                              &Session::AuthDone, this);
  if (rc != ZOK) OnAuth(rc);
}

Session::~Session() {
  Close();
  if (log_slot_ != nullptr) ReleaseLogSlot(log_slot_);
}

Session::Use Session::Acquire() {
  std::lock_guard lock(handle_mu_);
  if (closing_ || zh_ == nullptr) return Use();
  ++in_use_;
  return Use(this, zh_);
}

void Session::Release() {
  std::lock_guard lock(handle_mu_);
  if (--in_use_ == 0) handle_idle_.notify_all();
}

void Session::Close() {
  {
    // Releases the client's thread held after a failed attempt: it fails the
    // calls still pending, which lets them end before the handle goes.
    std::lock_guard lock(mu_);
    close_started_ = true;
    cv_.notify_all();
  }
  close_requested_.request_stop();  // ends a hold after a loss
  zhandle_t* zh = nullptr;
  {
    std::unique_lock lock(handle_mu_);
    closing_ = true;
    handle_idle_.wait(lock, [&] { return in_use_ == 0; });
    zh = std::exchange(zh_, nullptr);
  }
  if (zh != nullptr) {
    // Not before: an attempt may fail before Open stored the handle, and the
    // client's thread must wait for the close that Open then makes.
    std::lock_guard lock(mu_);
    handle_closing_ = true;
    cv_.notify_all();
  }
  if (zh != nullptr) zookeeper_close(zh);  // joins the client's threads: no callback runs after this
  std::map<uint64_t, std::shared_ptr<EventChan>> pending;
  {
    std::lock_guard lock(mu_);
    pending.swap(watches_);
  }
  for (auto& [id, chan] : pending) chan->TrySend(ZkEvent{ZOO_NOTWATCHING_EVENT, ZOO_NOTCONNECTED_STATE, ""});
}

Session::WaitResult Session::Settled() const {
  if (!auth_pending_ && auth_rc_ != ZOK) return WaitResult::kAuthFailed;
  if (connected_once_ && !auth_pending_) return WaitResult::kConnected;
  if (unreachable_) return WaitResult::kUnreachable;
  if (ended_) return WaitResult::kEnded;
  return WaitResult::kTimedOut;
}

Session::WaitResult Session::WaitConnected(std::stop_token st) {
  std::unique_lock lock(mu_);
  const auto settled = [&] { return Settled() != WaitResult::kTimedOut; };
  if (st.stop_possible()) {
    if (!cv_.wait(lock, st, settled)) return WaitResult::kStopped;
  } else {
    cv_.wait(lock, settled);
  }
  return Settled();
}

Session::WaitResult Session::WaitConnectedFor(std::stop_token st, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const auto settled = [&] { return Settled() != WaitResult::kTimedOut; };
  if (!cv_.wait_for(lock, st, limit, settled))
    return st.stop_requested() ? WaitResult::kStopped : WaitResult::kTimedOut;
  return Settled();
}

bool Session::Connected() {
  const Use use = Acquire();
  return use && zoo_state(use.get()) == ZOO_CONNECTED_STATE;
}

bool Session::Unreachable() const {
  std::lock_guard lock(mu_);
  return unreachable_;
}

std::pair<uint64_t, std::shared_ptr<EventChan>> Session::NewWatch() {
  auto chan = std::make_shared<EventChan>(1);
  std::lock_guard lock(mu_);
  const uint64_t id = next_watch_++;
  watches_.emplace(id, chan);
  return {id, chan};
}

void Session::DropWatch(uint64_t id) {
  std::lock_guard lock(mu_);
  watches_.erase(id);
}

// Runs on the client's threads (and on the caller's inside the client's own
// calls): it may only record, hold the client's thread, and hand the close to
// another thread.
void Session::OnClientLine(std::string_view line) {
  ConnectRound::Event event;
  {
    std::lock_guard lock(mu_);
    event = round_.OnLine(line);
    if (event == ConnectRound::Event::kFailed) {
      unreachable_ = true;
      cv_.notify_all();
    }
  }
  if (event == ConnectRound::Event::kLoss) HoldAfterLoss();
  if (event == ConnectRound::Event::kFailed) CloseUnreachable();
}

// When a whole ensemble goes away every client loses its connection in the
// same second and would try the next server at once: holding this thread for
// a drawn pause spreads those attempts. With one server down the next one
// still answers after the pause, within the session time-out.
void Session::HoldAfterLoss() {
  const auto pause = std::chrono::milliseconds(common::RandInt(kLossSpread.count() + 1));
  (void)common::SleepFor(pause, close_requested_.get_token());
}

void Session::CloseUnreachable() {
  {
    std::lock_guard lock(handle_mu_);
    closing_ = true;  // new calls fail at once instead of queueing on a handle about to go
  }
  try {
    std::thread([weak = self_] {
      common::SetThreadName("zk-close");
      if (auto session = weak.lock()) session->Close();
    }).detach();
  } catch (const std::system_error& e) {
    // The handle then goes when its session is next replaced.
    log::ERRORF("[zookeeper] closing an unreachable session: %s", e.what());
    return;
  }
  HoldUntilClosing();
}

// With more than one server the client would try the next one at once (one
// more attempt per failure, hundreds unpaced): its thread waits until the
// handle is being closed, which ends the client's loop. Calls still pending
// need this thread to fail them before the close can begin, so it goes on
// then; at most 2 s either way.
void Session::HoldUntilClosing() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::unique_lock lock(mu_);
  while (!handle_closing_ && std::chrono::steady_clock::now() < deadline) {
    if (close_started_ && CallsPending()) return;
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
  // The close marks the handle closed as its first step; let it get there.
  if (handle_closing_) cv_.wait_for(lock, std::chrono::milliseconds(50));
}

bool Session::CallsPending() {
  std::lock_guard lock(handle_mu_);
  return in_use_ > 0;
}

void Session::OnSessionState(int state) {
  std::lock_guard lock(mu_);
  if (state == ZOO_CONNECTED_STATE) {
    connected_once_ = true;
    round_.Established();
  }
  if (SessionOver(state)) ended_ = true;
  cv_.notify_all();
}

void Session::OnAuth(int rc) {
  std::lock_guard lock(mu_);
  auth_pending_ = false;
  auth_rc_ = rc;
  cv_.notify_all();
}

void Session::Fire(uint64_t id, ZkEvent event) {
  std::shared_ptr<EventChan> chan;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    chan = std::move(it->second);
    watches_.erase(it);
  }
  chan->TrySend(std::move(event));
}

void Session::SessionWatcher(zhandle_t*, int type, int state, const char*, void* ctx) {
  if (type == ZOO_SESSION_EVENT && ctx != nullptr) static_cast<Session*>(ctx)->OnSessionState(state);
}

// The client calls it once, with the server's answer to the credentials.
void Session::AuthDone(int rc, const void* data) {
  if (data != nullptr) static_cast<Session*>(const_cast<void*>(data))->OnAuth(rc);
}

// Registered watches also see every session event. A disconnect leaves the
// watch armed (the client restores it on reconnection); only the end of the
// session drops it.
void Session::ChildWatcher(zhandle_t* zh, int type, int state, const char* path, void* ctx) {
  auto* session = static_cast<Session*>(const_cast<void*>(zoo_get_context(zh)));
  if (session == nullptr) return;
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ctx));
  if (type == ZOO_SESSION_EVENT) {
    if (SessionOver(state)) session->Fire(id, ZkEvent{ZOO_NOTWATCHING_EVENT, ZOO_NOTCONNECTED_STATE, path ? path : ""});
    return;
  }
  session->Fire(id, ZkEvent{type, state, path ? path : ""});
}

}  // namespace corvane::zookeeper
