/*
 * Hides signals and short transfers from callers. The readers share ReadRetrying, while WriteAll
 * repeats its own call; failures leave through ErrnoFailure as text, with errno kept.
 */
#include "common/file/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace common::file {
namespace {

// Built last, so errno is the failed call's when the caller gets it.
common::Failure ErrnoFailure() {
  // Saved first, because strerror and the string's allocation may change errno.
  const int err = errno;
  common::Failure failure(std::strerror(err));
  errno = err;
  return failure;
}

ssize_t ReadRetrying(int fd, char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

common::Result<std::size_t> ReadSome(int fd, char* buf, std::size_t size) {
  const ssize_t n = ReadRetrying(fd, buf, size);
  if (n < 0) return ErrnoFailure();
  return static_cast<std::size_t>(n);
}

common::Result<std::size_t> ReadAll(int fd, char* buf, std::size_t size) {
  std::size_t used = 0;
  while (used < size) {
    const ssize_t n = ReadRetrying(fd, buf + used, size - used);
    if (n < 0) return ErrnoFailure();
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  return used;
}

common::Status ReadAll(int fd, std::string& out) {
  // A short read is not the end: /proc files come a page at a time.
  constexpr std::size_t kFirstRoom = 4096;
  const std::size_t start = out.size();
  std::size_t used = start;
  if (out.capacity() < used + kFirstRoom) out.reserve(used + kFirstRoom);
  // read writes straight into the string, so it is widened to its full capacity; `used` marks the
  // real end until the last resize cuts the rest off.
  out.resize(out.capacity());
  for (;;) {
    // Only a read of 0 proves the end, so a full buffer needs more room even if the file fitted
    // exactly. A read with no room would return 0 and pass for the end.
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ReadRetrying(fd, out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      out.resize(start);
      return ErrnoFailure();
    }
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return {};
}

common::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for ErrnoFailure.
      if (n == 0) errno = EIO;
      return ErrnoFailure();
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace common::file
