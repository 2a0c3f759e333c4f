/*
 * Hands out process lists, reusing a kept walk while sharing is on and the walk is recent enough,
 * and walking anew for each RecentProcessList call while it is off.
 */
#include "agent/toolkits/sys/proc_share.h"

#include <atomic>

#include "agent/toolkits/sys/recent_reading.h"

namespace agent::toolkits::sys {
namespace {

std::atomic<bool> g_share{false};

RecentReading<ProcList>& Kept() {
  static RecentReading<ProcList> kept;
  return kept;
}

}  // namespace

void ShareProcessLists(bool on) {
  g_share.store(on);
  // The flag is cleared first, so calls that begin after that no longer reach the kept walk.
  if (!on) Kept().Reset();
}

ProcListPtr SharedProcessListIfRecent(std::chrono::milliseconds max_age) {
  if (!g_share.load()) return nullptr;
  return Kept().IfRecent(max_age);
}

common::Result<ProcListPtr> RecentProcessList(std::chrono::milliseconds max_age) {
  if (!g_share.load()) {
    auto list = ReadProcessList();
    if (!list) return common::Status::Error(list.error());
    return ProcListPtr(std::make_shared<const ProcList>(std::move(*list)));
  }
  return Kept().Get(max_age, [] { return ReadProcessList(); });
}

}  // namespace agent::toolkits::sys
