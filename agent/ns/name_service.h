// The agent's use of the name service: which servers it discovers and the
// task that re-reads them.
#pragma once

#include <stop_token>

#include "corvane/nameservice/name_service.h"

namespace agent::ns {

// Short name -> service node path from the current configuration:
// "transferns", "heartbeatns", and "transfergray" when transfer.gray is set.
corvane::nameservice::NameTable NameTable();

// The ZooKeeper servers of the current configuration with the credentials of
// zk_auth (none when it is empty).
corvane::zookeeper::ZkTarget ZkTarget();

// After a drawn pause of up to corvane::zookeeper::kStartSpread (none without
// a zk), fetches every short name once (waiting for ZooKeeper when it cannot
// be reached), then starts the refresh task: every 300 s a fresh read with the
// connect string of the configuration in force, the table kept as built here.
void InitNameService(std::stop_token stop = {});

}  // namespace agent::ns
