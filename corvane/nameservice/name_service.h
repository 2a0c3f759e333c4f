// Filling the name container for a table of short names at start-up (with
// watches) and on each periodic refresh (without).
#pragma once

#include <map>
#include <string>

#include "corvane/zookeeper/zk_target.h"

namespace corvane::nameservice {

// Short name -> full path of its service node.
using NameTable = std::map<std::string, std::string>;

// Fetches every entry once with FetchZkName; an entry's error is logged and
// the next entry fetched.
void InitNameService(const zookeeper::ZkTarget& target, const NameTable& table);
// The same with FetchZkListName.
void InitListNameService(const zookeeper::ZkTarget& target, const NameTable& table);

}  // namespace corvane::nameservice
