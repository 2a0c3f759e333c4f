/*
 * Answers questions about a single process by reading its own directory under the host's /proc,
 * without a walk. ProcessAge is the exception: it works purely from an entry and the boot time of
 * the list it came from.
 */
#include "agent/toolkits/sys/proc_one.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/proc_walk_parts.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

using walk::ReadAt;

// `now` is in Unix seconds. With boot time 1000 and 25050 ticks at 100 per second the start is
// 1250, so a `now` of 1300 gives 50.
int64_t ProcessAge(const ProcList& list, const ProcEntry& e, int64_t now) {
  return now - (list.BootTime + static_cast<int64_t>(e.StartTicks / static_cast<uint64_t>(TicksPerSecond())));
}

common::Result<int64_t> OpenFileCount(int32_t pid) {
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/fd/");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  // Listing our own descriptors shows the listing's descriptor too; another
  // process listing them would not see it.
  const std::string own = pid == ::getpid() ? std::to_string(::dirfd(dir)) : std::string();
  int64_t n = 0;
  // readdir returns null both at the end and on failure, and only errno tells them apart; it is
  // cleared here and saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (own.empty() || own != e->d_name) ++n;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return common::Status::Error("read " + path + ": " + std::strerror(err));
  return n;
}

std::optional<int64_t> ReportedOpenFiles(int32_t pid) {
  if (auto n = OpenFileCount(pid)) return *n;
  struct stat st {};
  // Checked after the failed listing, so a process that ends in between counts as ended, not as
  // having 0 files.
  if (::stat(common::file::HostPath("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return 0;
}

common::Result<uint64_t> ProcessCpuTicks(int32_t pid) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/stat");
  if (!ReadAt(AT_FDCWD, path.c_str(), buf)) return common::Status::Error("read " + path + " failed");
  StatFields sf;
  if (!ParseStat(buf, sf)) return common::Status::Error("unexpected text in " + path);
  return sf.utime + sf.stime;
}

common::Result<uint64_t> ProcessRssBytes(int32_t pid) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/status");
  if (!ReadAt(AT_FDCWD, path.c_str(), buf)) return common::Status::Error("read " + path + " failed");
  StatusFields st;
  if (!ParseStatus(buf, st)) return common::Status::Error("unexpected text in " + path);
  // A kernel thread has no VmRSS line and gives 0 as a success, not an error.
  return st.rss_kib * 1024;
}

}  // namespace agent::toolkits::sys
