#include "corvane/zookeeper/session.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/base/clock.h"
#include "common/base/thread_name.h"
#include "corvane/log/log.h"

namespace corvane::zookeeper {
namespace {

// Set when the process starts to exit: the client's threads may still log
// while our logger is being torn down, so their lines are dropped from then on.
std::atomic<bool> g_exiting{false};

// While no server answers the client repeats a pair of lines about every
// 67 ms: each distinct line reaches the log at most once per window, with the
// number of repeats held back since it was last written.
constexpr auto kRepeatWindow = std::chrono::seconds(30);
constexpr std::size_t kMaxRemembered = 512;
struct Seen {
  common::SysTime logged_at;
  int64_t held = 0;
};
std::mutex g_seen_mu;
std::unordered_map<std::string, Seen> g_seen;

}  // namespace

void ClientLogLine(const char* message) {
  if (g_exiting.load(std::memory_order_relaxed) || message == nullptr) return;
  // Lines look like "<time>:<pid>(<thread>):ZOO_ERROR@<func>@<line>: <text>".
  std::string_view line(message);
  const auto level_at = line.find(":ZOO_");
  if (level_at != std::string_view::npos) line.remove_prefix(level_at + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string text(line);
  int64_t held = 0;
  {
    const common::SysTime now = common::Now();
    std::lock_guard lock(g_seen_mu);
    if (g_seen.size() >= kMaxRemembered && !g_seen.count(text)) g_seen.clear();
    auto [it, fresh] = g_seen.try_emplace(text);
    if (!fresh && now - it->second.logged_at < kRepeatWindow) {
      ++it->second.held;
      return;
    }
    held = std::exchange(it->second.held, 0);
    it->second.logged_at = now;
  }
  if (held > 0) text += " (repeated " + std::to_string(held) + " times since last written)";
  if (line.rfind("ZOO_ERROR@", 0) == 0) {
    log::WARNF("[zookeeper] %s", text.c_str());
  } else {
    log::DEBUGF("[zookeeper] %s", text.c_str());
  }
}

namespace {

void InitClientLogging() {
  static const bool once = [] {
    std::atexit([] { g_exiting = true; });
    zoo_set_debug_level(ZOO_LOG_LEVEL_INFO);
    return true;
  }();
  (void)once;
}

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

std::shared_ptr<Session> Session::Open(const std::string& servers, int timeout_ms) {
  InitClientLogging();
  std::shared_ptr<Session> session(new Session());
  errno = 0;
  {
    // The client's two threads take their name from the thread that starts
    // them, so they show as the client's, not as this caller's.
    char caller[16] = {};
    pthread_getname_np(pthread_self(), caller, sizeof caller);
    common::SetThreadName("zk-client");
    session->zh_ =
        zookeeper_init2(servers.c_str(), &Session::SessionWatcher, timeout_ms, nullptr, session.get(), 0, &ClientLogLine);
    common::SetThreadName(caller);
  }
  if (session->zh_ == nullptr) return nullptr;
  // The client otherwise resolves the server list again (an address dump
  // over netlink, a read of /dev/urandom to shuffle) on every turn of its
  // loop, a ping every third of the session time-out: most of its CPU on an
  // idle session. A connection loss still resolves at once.
  constexpr int kResolutionDelayMs = 60'000;
  zoo_set_servers_resolution_delay(session->zh_, kResolutionDelayMs);
  return session;
}

Session::~Session() {
  if (zh_ != nullptr) zookeeper_close(zh_);  // joins the client's threads: no callback runs after this
  std::map<uint64_t, std::shared_ptr<EventChan>> pending;
  {
    std::lock_guard lock(mu_);
    pending.swap(watches_);
  }
  for (auto& [id, chan] : pending) chan->TrySend(ZkEvent{ZOO_NOTWATCHING_EVENT, ZOO_NOTCONNECTED_STATE, ""});
}

Session::WaitResult Session::WaitConnected(std::stop_token st) {
  std::unique_lock lock(mu_);
  const auto settled = [&] { return connected_once_ || ended_; };
  if (st.stop_possible()) {
    if (!cv_.wait(lock, st, settled)) return WaitResult::kStopped;
  } else {
    cv_.wait(lock, settled);
  }
  return connected_once_ ? WaitResult::kConnected : WaitResult::kEnded;
}

Session::WaitResult Session::WaitConnectedFor(std::stop_token st, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  const auto settled = [&] { return connected_once_ || ended_; };
  if (!cv_.wait_for(lock, st, limit, settled)) return st.stop_requested() ? WaitResult::kStopped : WaitResult::kTimedOut;
  return connected_once_ ? WaitResult::kConnected : WaitResult::kEnded;
}

bool Session::Connected() const { return zh_ != nullptr && zoo_state(zh_) == ZOO_CONNECTED_STATE; }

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

void Session::OnSessionState(int state) {
  std::lock_guard lock(mu_);
  if (state == ZOO_CONNECTED_STATE) connected_once_ = true;
  if (SessionOver(state)) ended_ = true;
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
