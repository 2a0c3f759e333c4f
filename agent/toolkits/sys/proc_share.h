// A walk of /proc (three files per process) is the largest per-pass cost of
// the agent, and several tasks want one at nearly the same moment: the watched
// process collector, the top-process collector, the CPU refresher of watched
// processes and the update-agent lookup. With sharing on, a walk younger than
// the caller's limit is handed out again instead of walking anew.
#pragma once

#include <chrono>
#include <memory>

#include "agent/toolkits/sys/proc_list.h"
#include "agent/toolkits/sys/recent_reading.h"
#include "common/base/result.h"

namespace agent::toolkits::sys {

using ProcListPtr = std::shared_ptr<const ProcList>;

// Off by default, so every call walks (what tests that change /proc between
// calls expect); the agent turns it on at start.
void ShareProcessLists(bool on);

// A walk taken at most `max_age` ago under the current host root, or a new
// one. Concurrent callers that find none wait for a single new walk.
common::Result<ProcListPtr> RecentProcessList(std::chrono::milliseconds max_age);

// The shared walk when sharing is on and one was taken at most `max_age` ago;
// null otherwise. Never walks.
ProcListPtr SharedProcessListIfRecent(std::chrono::milliseconds max_age);

}  // namespace agent::toolkits::sys
