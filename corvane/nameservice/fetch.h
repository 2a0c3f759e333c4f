// Reading a service node's children and their records from ZooKeeper into
// the name container, with or without a watch that keeps it current.
#pragma once

#include <string>

#include "common/base/result.h"
#include "corvane/nameservice/name_container.h"
#include "corvane/zookeeper/zk_target.h"

namespace corvane::nameservice {

// Decodes a child node's data; fails on bytes that do not decode and on a
// record without ip or port.
common::Result<NameNodeContent> ParseNameNode(const std::string& data);

// Lists the children of `service_path` with a child watch, stores their
// records under `short_name`, and starts a task that waits for the watch to
// fire and then fetches again (which sets the next watch). Waits for a
// connection when the servers cannot be reached.
common::Status FetchZkName(const zookeeper::ZkTarget& target, const std::string& short_name, const std::string& service_path);

// The same read once: no watch, no reconnection.
common::Status FetchZkListName(const zookeeper::ZkTarget& target, const std::string& short_name, const std::string& service_path);

}  // namespace corvane::nameservice
