/*
 * Counts the tasks on the host and relates them to pid_max. ProcessPercentThread walks /proc and
 * hands each entry starting with a digit to listTasks, which adds to one TaskIds: a plain number
 * from the link count on procfs, or the listed ids on any other file system. Distinct then merges
 * both kinds into the final count. An entry whose task directory is gone is passed over, while any
 * other error ends the whole reading.
 */
#include "agent/toolkits/sys/tasks.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agent/toolkits/sys/num_parse.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// Looks at the first character only, so "12ab" passes too; "." and ".." do not.
bool StartsWithDigit(const char* name) { return name[0] >= '0' && name[0] <= '9'; }

// Owns a directory stream and closes it on every return path; a null stream is accepted, so
// callers test get() first.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// Task ids seen so far; ids are numbers in practice, anything else is kept by
// name so that distinct entries still count once each.
struct TaskIds {
  std::vector<uint64_t> ids;
  std::vector<std::string> odd;
  uint64_t counted = 0;  // tasks known by number only (procfs link counts)

  void Add(std::string_view name) {
    uint64_t id = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The name must be a number to its last character: "123" goes to ids, while "12ab" or a number
    // too large for 64 bits goes to odd.
    if (ec == std::errc() && p == name.data() + name.size()) {
      ids.push_back(id);
    } else {
      odd.emplace_back(name);
    }
  }
  // Call once, after the last Add: std::unique leaves the tail of each vector unspecified. Ids 7,
  // 3, 7 with `counted` at 10 give 2 + 10 = 12.
  std::size_t Distinct() {
    std::sort(ids.begin(), ids.end());
    std::sort(odd.begin(), odd.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin()) +
           static_cast<std::size_t>(std::unique(odd.begin(), odd.end()) - odd.begin()) + counted;
  }
};

// On procfs a task directory's link count is 2 plus the process's threads:
// one status call in place of opening and listing it.
common::Result<bool> countTasks(int proc_fd, const std::string& rel, TaskIds& tasks) {
  struct stat st {};
  if (::fstatat(proc_fd, rel.c_str(), &st, 0) != 0) {
    // Either errno means that the process ended between the listing of /proc and this call, which
    // is no failure.
    if (errno == ENOENT || errno == ESRCH) return false;
    return common::Status::Error(std::strerror(errno));
  }
  // Fewer than two links would wrap the unsigned subtraction below. A process with three threads
  // has five links and adds 3.
  if (!S_ISDIR(st.st_mode) || st.st_nlink < 2) return common::Status::Error("not a task directory");
  tasks.counted += st.st_nlink - 2;
  return true;
}

// Lists the task directory of process `name`. Ok(false) when the process has
// ended (the directory is gone).
common::Result<bool> listTasks(int proc_fd, const char* name, bool procfs, TaskIds& tasks) {
  std::string rel(name);
  rel += "/task";
  if (procfs) return countTasks(proc_fd, rel, tasks);
  common::file::UniqueFd fd(::openat(proc_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    return common::Status::Error(std::strerror(errno));
  }
  Dir dir(::fdopendir(fd.get()));
  // On failure `fd` still owns the descriptor and closes it. On success the stream owns it, so
  // `fd` must let go or it would be closed twice.
  if (!dir.get()) return common::Status::Error(std::strerror(errno));
  (void)fd.Release();  // the stream closes it now
  for (;;) {
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    if (e->d_name[0] == '\0') {
      corvane::log::ERRORF("[sys][ProcessPercentThread] fileList error in %s", "/proc/" + rel);
      return common::Status::Error("empty entry name in /proc/" + rel);
    }
    if (StartsWithDigit(e->d_name)) tasks.Add(e->d_name);
  }
  // errno is still that of the readdir call that ended the loop; ENOENT here means the process
  // ended during the listing.
  if (errno == ENOENT) return false;
  if (errno != 0) return common::Status::Error(std::strerror(errno));
  return true;
}

}  // namespace

common::Result<Process> ProcessPercentThread() {
  auto pid_max_text = common::file::ToString(common::file::HostPath("/proc/sys/kernel/pid_max"));
  if (!pid_max_text) return common::Status::Error(pid_max_text.error());
  auto pid_max = ParseDouble(common::file::TrimWhite(*pid_max_text));
  if (!pid_max) return common::Status::Error(pid_max.error());

  const std::string proc_path = common::file::HostPath("/proc/");
  Dir proc(::opendir(proc_path.c_str()));
  if (!proc.get()) {
    // Saved before logging, which may change errno.
    int err = errno;
    corvane::log::ERRORF("[sys][ProcessPercentThread] read file /proc/ error");
    return common::Status::Error("open /proc/: " + std::string(std::strerror(err)));
  }
  // The descriptor belongs to the stream and must not be closed separately; it stays valid as long
  // as `proc` lives.
  const int proc_fd = ::dirfd(proc.get());
  struct statfs fs {};
  // Link counts equal thread counts only on procfs, so when the file system is another or cannot
  // be determined, the directories are listed instead.
  const bool procfs = ::fstatfs(proc_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  TaskIds tasks;
  tasks.ids.reserve(1024);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(proc.get());
    if (!e) {
      if (errno != 0) {
        int err = errno;
        corvane::log::ERRORF("[sys][ProcessPercentThread] read file /proc/ error");
        return common::Status::Error("read /proc/: " + std::string(std::strerror(err)));
      }
      break;
    }
    if (e->d_name[0] == '\0') {
      corvane::log::ERRORF("[sys][ProcessPercentThread] Read Process List error in /proc/");
      return common::Status::Error("empty entry name in /proc/");
    }
    if (!StartsWithDigit(e->d_name)) continue;
    auto listed = listTasks(proc_fd, e->d_name, procfs, tasks);
    // Tests for an error, not for the bool inside: a process that has ended returns Ok(false) and
    // the walk goes on.
    if (!listed) {
      const std::string task_path = std::string("/proc/") + e->d_name + "/task";
      corvane::log::ERRORF("[sys][ProcessPercentThread] read file %s error", task_path);
      return common::Status::Error("open " + task_path + ": " + listed.error());
    }
  }
  Process out;
  out.Count = static_cast<double>(tasks.Distinct());
  // With 8192 tasks and a pid_max of 32768 this gives 25.
  out.UsedPercent = 100 * out.Count / *pid_max;
  return out;
}

}  // namespace agent::toolkits::sys
