// The sink's entries in ZooKeeper.
#pragma once

#include <optional>
#include <string>

#include "corvane/zookeeper/zk_conn.h"
#include "options.h"

namespace tools::transfer_sink {

// Connects (giving up after ten seconds) and creates one ephemeral child "ip:port" holding a
// NameNodeContent record under each path. The session, and with it the children, lives as long
// as the returned connection.
std::optional<corvane::zookeeper::ZkConn> Register(const Options& o, const std::string& ip, int port);

}  // namespace tools::transfer_sink
