/*
 * Takes a cheap walk that opens one file per process instead of three, leaving names and the exact
 * resident size to a later CompleteEntry call. That suits a caller that ranks all processes but
 * reports only a few.
 */
#include "agent/toolkits/sys/proc_stats_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/proc_walk_parts.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

using walk::BeginWalk;
using walk::IsPidName;
using walk::MemPerMille;
using walk::ReadAt;
using walk::UserText;

common::Result<ProcList> ReadProcessStats() {
  ProcList list;
  auto opened = BeginWalk(list);
  if (!opened) return common::Status::Error(opened.error());
  DIR* dir = *opened;
  const int proc_fd = ::dirfd(dir);
  // The stat file counts resident memory in pages, so 2500 pages of 4 KiB become 10000 KiB.
  static const uint64_t page_kib = [] {
    const long v = ::sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) / 1024 : uint64_t{4};
  }();
  std::string stat_buf;
  std::string rel;
  while (const dirent* e = ::readdir(dir)) {
    if (!IsPidName(e->d_name)) continue;
    ProcEntry p;
    if (!ToNum(std::string_view(e->d_name), p.Pid)) continue;
    rel.assign(e->d_name).append("/stat");
    StatFields sf;
    // Usually a process that ended after its directory entry was read; the walk goes on without
    // it.
    if (!ReadAt(proc_fd, rel.c_str(), stat_buf) || !ParseStat(stat_buf, sf)) {
      ++list.skipped;
      continue;
    }
    p.RssKiB = sf.rss_pages * page_kib;
    p.VszKiB = sf.vsize / 1024;
    p.MemPercent = static_cast<double>(MemPerMille(p.RssKiB, list.MemTotalKiB)) / 10;
    p.CpuTicks = sf.utime + sf.stime;
    p.StartTicks = sf.start;
    list.procs.push_back(std::move(p));
  }
  ::closedir(dir);
  return list;
}

bool CompleteEntry(ProcEntry& e, std::unordered_map<uint32_t, std::string>& user_names) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(e.Pid) + "/status");
  StatusFields st;
  // The entry is changed only after both steps succeed, so a false return leaves it as the walk
  // made it.
  if (!ReadAt(AT_FDCWD, path.c_str(), buf) || !ParseStatus(buf, st)) return false;
  e.Uid = st.euid;
  e.RssKiB = st.rss_kib;
  // Passing the same map for several entries saves repeated lookups of one uid.
  e.User = PrintableText(UserText(st.euid, user_names));
  e.Name = PrintableText(st.name);
  return true;
}

}  // namespace agent::toolkits::sys
