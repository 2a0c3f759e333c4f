// The sink's entries in ZooKeeper.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "corvane/zookeeper/zk_conn.h"
#include "options.h"

namespace tools::transfer_sink {

// Connects (giving up after ten seconds) and creates one ephemeral child "ip:port" holding a
// NameNodeContent record under each path. The session, and with it the children, lives as long
// as the returned connection.
std::optional<corvane::zookeeper::ZkConn> Register(const Options& o, const std::string& ip, int port);

}  // namespace tools::transfer_sink

namespace tools::transfer_sink {

// Keeps the sink registered while wanted, checking every 2 s on a thread of its own: a session
// that expired (a ZooKeeper outage longer than its timeout) took the ephemeral children with it,
// and a transfer server registers again then, as real ones do.
class RegistrationKeeper {
 public:
  RegistrationKeeper(const Options& o, int port, corvane::zookeeper::ZkConn first);
  ~RegistrationKeeper();  // leaves ZooKeeper

  void Want(bool registered) { want_.store(registered); }

 private:
  void Check();

  const Options& opts_;
  const int port_;
  std::atomic<bool> want_{true};
  std::optional<corvane::zookeeper::ZkConn> conn_;  // only the thread touches it after the start
  std::jthread thread_;
};

}  // namespace tools::transfer_sink
