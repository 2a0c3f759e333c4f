/*
 * Adds up file sizes by walking a directory tree through open descriptors. DirApparentBytes counts
 * the top entry and SumDir recurses below it, both sharing one inode set and, during the walk, one
 * running total. Entries that cannot be examined are skipped without an error.
 */
#include "agent/toolkits/sys/dir_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "common/file/unique_fd.h"

namespace agent::toolkits::sys {
namespace {

using InodeSet = std::set<std::pair<dev_t, ino_t>>;

// Single-link files are not stored, which keeps the set small. A file with two hard links in the
// tree is added at the first name and skipped at the second.
bool FirstSight(const struct stat& st, InodeSet& seen) {
  if (st.st_nlink <= 1 && !S_ISDIR(st.st_mode)) return true;
  return seen.emplace(st.st_dev, st.st_ino).second;
}

// Adds the entries of the open directory `fd` below it.
void SumDir(common::file::UniqueFd fd, InodeSet& seen, uint64_t& total, int depth) {
  // The stream takes over the descriptor only on success; on failure `fd` still owns it and closes
  // it on return.
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return;
  (void)fd.Release();  // the stream closes it now
  for (const dirent* e = ::readdir(dir); e; e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!FirstSight(st, seen)) continue;
    total += static_cast<uint64_t>(st.st_size);
    // Deep trees are cut rather than exhausting descriptors.
    if (S_ISDIR(st.st_mode) && depth < 256) {
      // O_NOFOLLOW also covers an entry replaced by a symbolic link since the fstatat above.
      common::file::UniqueFd sub(::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) SumDir(std::move(sub), seen, total, depth + 1);
    }
  }
  ::closedir(dir);
}

}  // namespace

common::Result<uint64_t> DirApparentBytes(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return common::Status::Error("stat " + dir + ": " + std::strerror(errno));
  uint64_t total = static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return total;
  InodeSet seen;
  // The top directory is already in `total`, so it is marked as seen before the walk.
  seen.emplace(st.st_dev, st.st_ino);
  common::file::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) SumDir(std::move(fd), seen, total, 0);
  return total;
}

}  // namespace agent::toolkits::sys
