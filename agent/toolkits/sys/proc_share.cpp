#include "agent/toolkits/sys/proc_share.h"

#include <atomic>
#include <mutex>
#include <string>

#include "common/file/file.h"

namespace agent::toolkits::sys {
namespace {

std::atomic<bool> g_share{false};

struct Shared {
  std::mutex mu;
  ProcListPtr list;
  std::string root;
};

Shared& Cache() {
  static Shared s;
  return s;
}

// The cached walk when it is young enough for the current host root; the
// caller holds the lock.
ProcListPtr YoungEnough(const Shared& s, std::chrono::milliseconds max_age) {
  if (s.list && s.root == common::file::HostRoot() && std::chrono::steady_clock::now() - s.list->TakenAt <= max_age)
    return s.list;
  return nullptr;
}

common::Result<ProcListPtr> Walk() {
  auto list = ReadProcessList();
  if (!list) return common::Status::Error(list.error());
  return ProcListPtr(std::make_shared<const ProcList>(std::move(*list)));
}

}  // namespace

void ShareProcessLists(bool on) {
  g_share.store(on);
  if (!on) {
    std::lock_guard lk(Cache().mu);
    Cache().list.reset();
  }
}

ProcListPtr SharedProcessListIfRecent(std::chrono::milliseconds max_age) {
  if (!g_share.load()) return nullptr;
  Shared& s = Cache();
  std::lock_guard lk(s.mu);
  return YoungEnough(s, max_age);
}

common::Result<ProcListPtr> RecentProcessList(std::chrono::milliseconds max_age) {
  if (!g_share.load()) return Walk();
  Shared& s = Cache();
  std::lock_guard lk(s.mu);
  if (auto young = YoungEnough(s, max_age)) return young;
  auto fresh = Walk();
  if (!fresh) return fresh;
  s.list = *fresh;
  s.root = common::file::HostRoot();
  return fresh;
}

}  // namespace agent::toolkits::sys
