/*
 * Turns the names in a resend directory into times and judges which entries count as data files.
 * ListDataFiles walks the directory, passes over the agent's own dot-files, hands the other names
 * to ParseFileTime and, on request, checks the file type through IsRegularEntry. A bad entry costs
 * one log line and is left out, while a directory that cannot be opened gives nullopt, which
 * callers can tell apart from an empty listing. FileAge then compares such a time with the clock
 * without overflowing.
 */
#include "agent/cache/resend_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>

#include "agent/cache/resend_progress.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;

bool PathExists(const std::string& path) { return !path.empty() && common::file::IsExist(path); }

std::string OpError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

std::optional<std::vector<int64_t>> ListDataFiles(const std::string& dir, const char* where, bool regular_only) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    log::ERRORF("%s Find data dir err: %s\n", where, OpError("open", dir, errno));
    return std::nullopt;
  }
  std::vector<int64_t> times;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || IsAgentOwnEntry(name)) continue;
    const auto t = ParseFileTime(name);
    if (!t) {
      log::ERRORF("%s Invalid file Name: %s, err: %s\n", where, name, t.error());
      continue;
    }
    // The type check goes through the open directory's descriptor, so it looks at the directory
    // being listed even if its path is renamed meanwhile.
    if (regular_only && !IsRegularEntry(::dirfd(d), dir, name)) continue;
    times.push_back(*t);
  }
  ::closedir(d);
  return times;
}

bool IsRegularEntry(int dir_fd, const std::string& dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;  // gone meanwhile
  if (S_ISREG(st.st_mode)) return true;
  // One line per entry for the life of the process, not one per pass.
  static std::mutex mu;
  static std::set<std::string> warned;
  const std::string path = dir + "/" + name;
  std::lock_guard lk(mu);
  // insert reports true only for a path not yet in the set, so a later pass still gets false for
  // the entry but logs nothing. The set is shared between threads, hence the lock.
  if (warned.insert(path).second) {
    log::WARNF("[cache][resend] %s is not a regular file (%s), skipped\n", path, FileKind(st.st_mode));
  }
  return false;
}

const char* FileKind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR:
      return "directory";
    case S_IFIFO:
      return "fifo";
    case S_IFSOCK:
      return "socket";
    case S_IFLNK:
      return "symbolic link";
    case S_IFCHR:
    case S_IFBLK:
      return "device";
    case S_IFREG:
      return "regular file";
    default:
      return "unknown kind";
  }
}

common::Result<int64_t> ParseFileTime(const std::string& name) {
  // A sign would let a stray "-9223372036854775807" become the oldest or the
  // current file forever; the writer only ever produces digits.
  if (!name.empty() && (name[0] < '0' || name[0] > '9')) {
    return common::Failure("parsing \"" + name + "\": invalid syntax");
  }
  int64_t t = 0;
  const char* last = name.data() + name.size();
  const auto res = std::from_chars(name.data(), last, t);
  // Both tests are needed: for "12a" from_chars succeeds with 12 but stops at the "a", so res.ptr
  // differs from last and the name is refused as invalid syntax.
  if (res.ec == std::errc() && res.ptr == last && !name.empty()) {
    // Only the form the writer produces: a name like "007" would be read and
    // written back as "7", another file, and stall the reader on it.
    if (std::to_string(t) == name) return t;
    return common::Failure("file name \"" + name + "\" is not in canonical decimal form");
  }
  const char* why = res.ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
  return common::Failure("parsing \"" + name + "\": " + why);
}

int64_t FileAge(int64_t now, int64_t t) {
  int64_t age = 0;
  if (!__builtin_sub_overflow(now, t, &age)) return age;
  // The subtraction overflows upwards only for a negative t and downwards only for a t of zero or
  // more, so the sign of t picks the bound. With now = 1700000000 and t = -9223372036854775807 the
  // age becomes the int64 maximum, which keeps such a file old instead of wrapping to a negative
  // age.
  return t < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace agent::cache
