/*
 * Finds processes whose joined command line contains a text, either by reading every cmdline file
 * now or by searching a list walked earlier.
 */
#include "agent/toolkits/sys/proc_search.h"

#include <dirent.h>

#include <algorithm>

#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/proc_walk_parts.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

using walk::IsPidName;
using walk::JoinArgs;
using walk::ReadAt;

std::vector<int32_t> FindPidsByCmdline(std::string_view needle, int32_t exclude) {
  std::vector<int32_t> out;
  const std::string proc_path = common::file::HostPath("/proc/");
  DIR* dir = ::opendir(proc_path.c_str());
  if (!dir) return out;
  const int proc_fd = ::dirfd(dir);
  std::string buf;
  for (const dirent* e = ::readdir(dir); e; e = ::readdir(dir)) {
    int32_t pid = 0;
    if (!IsPidName(e->d_name) || !ToNum(std::string_view(e->d_name), pid) || pid == exclude) continue;
    // A process that ended since the directory was read is passed over.
    if (!ReadAt(proc_fd, (std::string(e->d_name) + "/cmdline").c_str(), buf)) continue;
    if (JoinArgs(buf).find(needle) != std::string::npos) out.push_back(pid);
  }
  ::closedir(dir);
  // Ids are gathered in directory order, so the promised ascending order is made here.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int32_t> FindPidsInList(const ProcList& list, std::string_view needle, int32_t exclude) {
  std::vector<int32_t> out;
  // Nothing is sorted here; the result is ascending because list.procs is. Entries from
  // ReadProcessStats have HasArgs false, so such a list yields no ids.
  for (const ProcEntry& p : list.procs) {
    // Zombies keep no arguments, so their " <defunct>" mark is never searched.
    if (p.Pid != exclude && p.HasArgs && p.Command.find(needle) != std::string::npos) out.push_back(p.Pid);
  }
  return out;
}

}  // namespace agent::toolkits::sys
