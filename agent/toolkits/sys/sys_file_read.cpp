/*
 * Reads a whole file with plain read calls into the caller's string, growing it as needed and
 * trimming it to the bytes received.
 */
#include "agent/toolkits/sys/sys_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent::toolkits::sys {

common::Status ReadFileInto(const char* path, std::string& buf, int* err) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return common::Status::Error(std::string("open ") + path + ": " + std::strerror(errno));
  }
  if (buf.capacity() < 4096) buf.reserve(4096);
  // The string is stretched over its full capacity so that read can write straight into it; `used`
  // marks where real data ends.
  buf.resize(buf.capacity());
  std::size_t used = 0;
  for (;;) {
    if (used == buf.size()) buf.resize(buf.size() * 2);
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Kept first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    buf.clear();
    if (err) *err = e;
    return common::Status::Error(std::string("read ") + path + ": " + std::strerror(e));
  }
  ::close(fd);
  buf.resize(used);
  return {};
}

}  // namespace agent::toolkits::sys
