// Clears the process umask for a test's scope, so the permission bits a file
// or directory is created with show whole.
#pragma once

#include <sys/stat.h>

namespace testsupport {

class ZeroUmask {
 public:
  ZeroUmask() : old_(::umask(0)) {}
  ~ZeroUmask() { ::umask(old_); }
  ZeroUmask(const ZeroUmask&) = delete;
  ZeroUmask& operator=(const ZeroUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of `path` (not following a link); -1 when it cannot be read.
inline int ModeOf(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace testsupport
