// The host's TCP sockets of both address families from the kernel's socket
// diagnostics over netlink. Reading /proc/net/tcp and tcp6 walks the whole
// established-connection hash once per family, however few sockets it holds;
// the older request form of this interface dumps both families in one walk.
#pragma once

#include <vector>

#include "agent/toolkits/sys/sock_entry.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

// TCP sockets in the states the /proc tables list (listening, connections,
// time-wait, pending requests); sockets that are only bound are left out as
// there. Fails when the interface is missing or refused (no diagnostics
// module, a restricted container).
common::Result<std::vector<SockEntry>> DumpTcpSockets();

}  // namespace agent::toolkits::sys
