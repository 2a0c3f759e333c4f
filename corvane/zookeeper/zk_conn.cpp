#include "corvane/zookeeper/zk_conn.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/base/backoff.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "corvane/log/log.h"

namespace corvane::zookeeper {
namespace {

constexpr int kSessionTimeoutMs = 4000;
constexpr auto kReconnectPeriod = std::chrono::seconds(2);
// Pauses between single attempts (each on one server of the list): drawn
// from [250 ms, c], c from 4 s doubling to a minute. Full jitter keeps a fleet
// that failed in the same second below one attempt per two agents a second;
// the floor keeps pinned draws from spinning.
constexpr std::chrono::milliseconds kAttemptPauseFloor(250);
constexpr std::chrono::milliseconds kAttemptPauseFirst(4'000);
constexpr std::chrono::milliseconds kAttemptPauseCap(60'000);
common::Backoff AttemptPauses() { return common::Backoff(kAttemptPauseFloor, kAttemptPauseFirst, kAttemptPauseCap); }
constexpr std::string_view kNoSession = "connection closed: no session";

// One entry per target, its mutex held for the whole of GetZkInstance, the
// wait for a session included: a wait on servers that are gone holds up only
// the callers of the same target.
struct PoolEntry {
  std::mutex mu;
  ZkConn conn;
  // A copy of conn's session under a lock of its own: `mu` is held through
  // a whole connection attempt, which a look at the state must not wait for.
  std::mutex seen_mu;
  std::shared_ptr<Session> seen;
  // Failed attempts since the last session, across calls: a reconnection
  // after a loss goes on from where the attempts stand.
  common::Backoff pauses = AttemptPauses();
};

void Publish(PoolEntry& entry) {
  std::lock_guard lock(entry.seen_mu);
  entry.seen = entry.conn.session;
}
std::mutex ZkConnPoolMu;  // guards the map only
// Never destroyed, nor its entries: watch tasks may still use them while the
// process exits.
auto& ZkConnPool = *new std::map<ZkTarget, std::unique_ptr<PoolEntry>>();

PoolEntry& Entry(const ZkTarget& target) {
  std::lock_guard lock(ZkConnPoolMu);
  auto& entry = ZkConnPool[target];
  if (!entry) entry = std::make_unique<PoolEntry>();
  return *entry;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// host:port with a decimal port in 1..65535. The client itself would take
// 99999 and quietly connect to 99999 mod 65536.
bool ValidServer(const std::string& server) {
  const auto colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == server.size()) return false;
  for (char c : server.substr(0, colon)) {
    if (c == ' ' || c == '\t' || c == '/') return false;
  }
  const std::string port = server.substr(colon + 1);
  if (port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

std::string JoinList(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// Lists in log lines read "[a b]", as everywhere else in the agent's logs.
std::string LogList(const std::vector<std::string>& items) { return "[" + JoinList(items, " ") + "]"; }

// A wait for a first session says so every WaitingLinePeriodMs, for the
// whole wait: the pauses between rounds included.
class WaitingLine {
 public:
  explicit WaitingLine(std::string servers)
      : servers_(std::move(servers)), every_(WaitingLinePeriodMs.load()), start_(std::chrono::steady_clock::now()) {}

  std::chrono::milliseconds UntilNext() const {
    const auto left = start_ + every_ * (lines_ + 1) - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
  }
  // Writes the lines that fell due.
  void Note() {
    while (UntilNext().count() == 0) {
      ++lines_;
      log::INFOF("[zookeeper] waiting for ZooKeeper servers %s (%d s so far)", servers_.c_str(),
                 lines_ * every_.count() / 1000);
    }
  }
  // Sleeps `d` through the clock seam, writing the lines due meanwhile.
  bool Sleep(std::chrono::milliseconds d, std::stop_token st) {
    while (d.count() > 0) {
      const auto piece = std::min(d, std::max(std::chrono::milliseconds(1), UntilNext()));
      if (!common::SleepFor(piece, st)) return false;
      d -= piece;
      Note();
    }
    return true;
  }

 private:
  std::string servers_;
  std::chrono::milliseconds every_;
  std::chrono::steady_clock::time_point start_;
  int64_t lines_ = 0;
};

// Opens sessions over `target`, one attempt each, until one is established;
// with `pause_first` the first attempt also waits a pause from `pauses`.
common::Result<ZkConn> Connect(const ZkTarget& target, std::stop_token st, common::Backoff& pauses, bool pause_first) {
  const std::string& cstr = target.servers;
  if (cstr.empty()) {
    log::ERRORF("Connect zk server failed:%s", std::string(ErrInvalidServers).c_str());
    return common::Status::Error(std::string(ErrInvalidServers));
  }
  const auto servers = Split(cstr, ',');
  const std::string server_list = JoinList(servers, ",");
  bool valid = true;
  for (const auto& server : servers) valid = valid && ValidServer(server);
  WaitingLine waiting(LogList(servers));
  const auto stopped = [] { return common::Status::Error("connect stopped before a session was established"); };
  if (valid && pause_first && !waiting.Sleep(pauses.Next(), st)) return stopped();
  while (true) {
    std::shared_ptr<Session> session = valid ? Session::Open(server_list, kSessionTimeoutMs, target.auth) : nullptr;
    if (session == nullptr) {
      log::ERRORF("Connect zk servers %s failed:%s", LogList(servers).c_str(), std::string(ErrInvalidServers).c_str());
      return common::Status::Error(std::string(ErrInvalidServers));
    }
    Session::WaitResult waited;
    while ((waited = session->WaitConnectedFor(st, waiting.UntilNext())) == Session::WaitResult::kTimedOut) {
      waiting.Note();
    }
    switch (waited) {
      case Session::WaitResult::kConnected:
        pauses.Reset();
        return ZkConn{cstr, session->handle(), session};
      case Session::WaitResult::kAuthFailed:
        log::ERRORF("[zookeeper] ZooKeeper servers %s refused the session's credentials (%s): %s",
                    LogList(servers).c_str(), AuthDescription(*target.auth).c_str(),
                    std::string(ErrAuthFailed).c_str());
        return common::Status::Error(std::string(ErrAuthFailed));
      case Session::WaitResult::kEnded:
        log::ERRORF("Connect zk Servers %s failed:%s", LogList(servers).c_str(), std::string(ErrConnect).c_str());
        return common::Status::Error(std::string(ErrConnect));
      case Session::WaitResult::kUnreachable:
        break;
      case Session::WaitResult::kStopped:
      case Session::WaitResult::kTimedOut:
        return stopped();
    }
    session.reset();  // closes the handle unless its closer got there first
    const auto wait = pauses.Next();
    log::DEBUGF("[zookeeper] no server of %s accepted a session; next attempt in %d ms", LogList(servers).c_str(),
                static_cast<int64_t>(wait.count()));
    if (!waiting.Sleep(wait, st)) return stopped();
  }
}

}  // namespace

Session::Use ZkConn::Acquire() const { return session ? session->Acquire() : Session::Use(); }

common::Result<ZkConn> initZkConn(const ZkTarget& target, std::stop_token st) {
  common::Backoff pauses = AttemptPauses();
  return Connect(target, st, pauses, false);
}

bool SleepStartSpread(std::stop_token st) {
  return common::SleepFor(std::chrono::milliseconds(common::RandInt(kStartSpread.count() + 1)), st);
}

common::Result<ZkConn> GetZkInstance(const ZkTarget& target, std::stop_token st) {
  PoolEntry& entry = Entry(target);
  std::lock_guard lock(entry.mu);
  if (entry.conn.session && entry.conn.session->Connected()) return entry.conn;
  // A pooled session that went away is a reconnection: its first attempt
  // waits a pause too, so a fleet that lost the ensemble together does not
  // come back together.
  const bool reconnecting = entry.conn.session != nullptr;
  // Dropping the pool's copy closes the session once no caller still uses it.
  entry.conn = ZkConn{};
  Publish(entry);
  auto made = Connect(target, st, entry.pauses, reconnecting);
  if (made) entry.conn = *made;
  Publish(entry);
  return made;
}

bool PooledSessionConnected(const ZkTarget& target) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(ZkConnPoolMu);
    auto it = ZkConnPool.find(target);
    if (it == ZkConnPool.end()) return false;
    std::lock_guard seen(it->second->seen_mu);
    session = it->second->seen;
  }
  return session && session->Connected();
}

common::Result<ZkConn> reConnect(const ZkTarget& target, std::stop_token st) {
  while (true) {
    if (!common::SleepFor(kReconnectPeriod, st)) return common::Status::Error("reconnect stopped");
    auto got = GetZkInstance(target, st);
    if (got) return got;
    if (st.stop_requested()) return common::Status::Error("reconnect stopped");
  }
}

common::Result<ChildrenWatch> ZkConn::GetChildrenWatcher(const std::string& path) const {
  if (path.empty()) return common::Status::Error(std::string(ErrInvalidPath));
  const auto use = Acquire();
  if (!use) return common::Status::Error(std::string(kNoSession));
  auto [id, events] = session->NewWatch();
  String_vector names{};
  ChildrenWatch out;
  const int rc = zoo_wget_children2(use.get(), path.c_str(), &Session::ChildWatcher,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(id)), &names, &out.stat);
  if (rc != ZOK) {
    session->DropWatch(id);
    return common::Status::Error(ErrorText(rc));
  }
  out.children.assign(names.data, names.data + names.count);
  deallocate_String_vector(&names);
  out.events = std::move(events);
  return out;
}

common::Result<std::vector<std::string>> ZkConn::ListChildren(const std::string& path) const {
  if (path.empty()) return common::Status::Error(std::string(ErrInvalidPath));
  const auto use = Acquire();
  if (!use) return common::Status::Error(std::string(kNoSession));
  String_vector names{};
  const int rc = zoo_get_children(use.get(), path.c_str(), 0, &names);
  if (rc != ZOK) return common::Status::Error(ErrorText(rc));
  std::vector<std::string> out(names.data, names.data + names.count);
  deallocate_String_vector(&names);
  return out;
}

common::Result<std::string> ZkConn::GetNode(const std::string& path) const {
  if (path.empty()) return common::Status::Error(std::string(ErrInvalidPath));
  const auto use = Acquire();
  if (!use) return common::Status::Error(std::string(kNoSession));
  // The client truncates silently into a short buffer; the node's stat tells
  // the real size, so read again with room for it when the data grew.
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    int len = static_cast<int>(buf.size());
    ::Stat stat{};
    const int rc = zoo_get(use.get(), path.c_str(), 0, buf.data(), &len, &stat);
    if (rc != ZOK) return common::Status::Error(ErrorText(rc));
    if (len < 0) return std::string();  // node without data
    if (stat.dataLength <= static_cast<int>(buf.size())) {
      buf.resize(static_cast<std::size_t>(len));
      return buf;
    }
    buf.assign(static_cast<std::size_t>(stat.dataLength), '\0');
  }
  return common::Status::Error("node data kept growing while being read: " + path);
}

common::Status ZkConn::CreateNode(const std::string& path, const std::string& data, bool ephemeral,
                                  Access access) const {
  if (path.empty() || path.front() != '/') return common::Status::Error(std::string(ErrInvalidPath));
  const auto use = Acquire();
  if (!use) return common::Status::Error(std::string(kNoSession));
  ACL_vector* acl = access == Access::kOpen ? &ZOO_OPEN_ACL_UNSAFE : &ZOO_CREATOR_ALL_ACL;
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    const int rc = zoo_create(use.get(), parent.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, ZOO_PERSISTENT, nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) return common::Status::Error(ErrorText(rc));
  }
  const int rc = zoo_create(use.get(), path.c_str(), data.data(), static_cast<int>(data.size()), acl,
                            ephemeral ? ZOO_EPHEMERAL : ZOO_PERSISTENT, nullptr, 0);
  if (rc != ZOK) return common::Status::Error(ErrorText(rc));
  return common::Status();
}

}  // namespace corvane::zookeeper
