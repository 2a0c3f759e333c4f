#include "corvane/zookeeper/zk_conn.h"

#include <chrono>
#include <map>
#include <mutex>

#include "common/base/clock.h"
#include "corvane/log/log.h"

namespace corvane::zookeeper {
namespace {

constexpr int kSessionTimeoutMs = 4000;
constexpr auto kReconnectPeriod = std::chrono::seconds(2);
constexpr std::string_view kNoSession = "connection closed: no session";

// Held for the whole of GetZkInstance, the wait for a session included.
std::mutex ZkConnPoolMu;
// Never destroyed: watch tasks may still use it while the process exits.
auto& ZkConnPool = *new std::map<std::string, ZkConn>();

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

}  // namespace

common::Result<ZkConn> initZkConn(const std::string& cstr, std::stop_token st) {
  if (cstr.empty()) {
    log::ERRORF("Connect zk server failed:%s", std::string(ErrInvalidServers).c_str());
    return common::Status::Error(std::string(ErrInvalidServers));
  }
  const auto servers = Split(cstr, ',');
  const std::string server_list = JoinList(servers, ",");
  bool valid = true;
  for (const auto& server : servers) valid = valid && ValidServer(server);
  std::shared_ptr<Session> session = valid ? Session::Open(server_list, kSessionTimeoutMs) : nullptr;
  if (session == nullptr) {
    log::ERRORF("Connect zk servers %s failed:%s", LogList(servers).c_str(), std::string(ErrInvalidServers).c_str());
    return common::Status::Error(std::string(ErrInvalidServers));
  }
  // A start-up that waits for ZooKeeper says so, and for which servers.
  const std::chrono::milliseconds every(WaitingLinePeriodMs.load());
  Session::WaitResult waited;
  int64_t waited_ms = 0;
  while ((waited = session->WaitConnectedFor(st, every)) == Session::WaitResult::kTimedOut) {
    waited_ms += every.count();
    log::INFOF("[zookeeper] waiting for ZooKeeper servers %s (%d s so far)", LogList(servers).c_str(),
               waited_ms / 1000);
  }
  switch (waited) {
    case Session::WaitResult::kConnected:
      return ZkConn{cstr, session->handle(), session};
    case Session::WaitResult::kEnded:
      log::ERRORF("Connect zk Servers %s failed:%s", LogList(servers).c_str(), std::string(ErrConnect).c_str());
      return common::Status::Error(std::string(ErrConnect));
    case Session::WaitResult::kStopped:
    case Session::WaitResult::kTimedOut:
      break;
  }
  return common::Status::Error("connect stopped before a session was established");
}

common::Result<ZkConn> GetZkInstance(const std::string& cstr, std::stop_token st) {
  std::lock_guard lock(ZkConnPoolMu);
  if (auto it = ZkConnPool.find(cstr); it != ZkConnPool.end()) {
    if (it->second.session && it->second.session->Connected()) return it->second;
    // Dropping the pool's copy closes the session once no caller still uses it.
    ZkConnPool.erase(it);
  }
  auto made = initZkConn(cstr, st);
  if (made) ZkConnPool[cstr] = *made;
  return made;
}

common::Result<ZkConn> reConnect(const std::string& cstr, std::stop_token st) {
  while (true) {
    if (!common::SleepFor(kReconnectPeriod, st)) return common::Status::Error("reconnect stopped");
    auto got = GetZkInstance(cstr, st);
    if (got) return got;
    if (st.stop_requested()) return common::Status::Error("reconnect stopped");
  }
}

common::Result<ChildrenWatch> ZkConn::GetChildrenWatcher(const std::string& path) const {
  if (path.empty()) return common::Status::Error(std::string(ErrInvalidPath));
  if (conn == nullptr || !session) return common::Status::Error(std::string(kNoSession));
  auto [id, events] = session->NewWatch();
  String_vector names{};
  ChildrenWatch out;
  const int rc = zoo_wget_children2(conn, path.c_str(), &Session::ChildWatcher,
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
  if (conn == nullptr) return common::Status::Error(std::string(kNoSession));
  String_vector names{};
  const int rc = zoo_get_children(conn, path.c_str(), 0, &names);
  if (rc != ZOK) return common::Status::Error(ErrorText(rc));
  std::vector<std::string> out(names.data, names.data + names.count);
  deallocate_String_vector(&names);
  return out;
}

common::Result<std::string> ZkConn::GetNode(const std::string& path) const {
  if (path.empty()) return common::Status::Error(std::string(ErrInvalidPath));
  if (conn == nullptr) return common::Status::Error(std::string(kNoSession));
  // The client truncates silently into a short buffer; the node's stat tells
  // the real size, so read again with room for it when the data grew.
  std::string buf(4096, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    int len = static_cast<int>(buf.size());
    ::Stat stat{};
    const int rc = zoo_get(conn, path.c_str(), 0, buf.data(), &len, &stat);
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

common::Status ZkConn::CreateNode(const std::string& path, const std::string& data, bool ephemeral) const {
  if (path.empty() || path.front() != '/') return common::Status::Error(std::string(ErrInvalidPath));
  if (conn == nullptr) return common::Status::Error(std::string(kNoSession));
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    const int rc = zoo_create(conn, parent.c_str(), nullptr, -1, &ZOO_OPEN_ACL_UNSAFE, ZOO_PERSISTENT, nullptr, 0);
    if (rc != ZOK && rc != ZNODEEXISTS) return common::Status::Error(ErrorText(rc));
  }
  const int rc = zoo_create(conn, path.c_str(), data.data(), static_cast<int>(data.size()), &ZOO_OPEN_ACL_UNSAFE,
                            ephemeral ? ZOO_EPHEMERAL : ZOO_PERSISTENT, nullptr, 0);
  if (rc != ZOK) return common::Status::Error(ErrorText(rc));
  return common::Status();
}

}  // namespace corvane::zookeeper
