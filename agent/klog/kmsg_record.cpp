/*
 * Follows a kernel log device one record at a time and, as a separate step, parses a record into a
 * timed kernel line. FollowKmsg passes the raw bytes to its callback and does not parse them
 * itself. It works on the calling thread, sleeping in poll until a record arrives or a stop
 * request writes to an eventfd.
 */
#include "agent/klog/kmsg_record.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::klog {
namespace {

// The unsigned decimal field that ends at `sep`, advancing `rest` past it.
bool Field(std::string_view& rest, char sep, uint64_t& out) {
  const size_t end = rest.find(sep);
  // An empty field is refused, and `rest` is left unmoved on failure.
  if (end == std::string_view::npos || end == 0) return false;
  const auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, out);
  if (ec != std::errc() || p != rest.data() + end) return false;
  rest.remove_prefix(end + 1);
  return true;
}

}  // namespace

std::optional<klogInfo> ParseKmsgRecord(std::string_view record, int64_t boot_time) {
  const size_t semi = record.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  // The ';' stays in the prefix so that Field can use it as the separator when no flags follow.
  std::string_view prefix = record.substr(0, semi + 1);
  uint64_t priority = 0, sequence = 0, usec = 0;
  if (!Field(prefix, ',', priority) || !Field(prefix, ',', sequence)) return std::nullopt;
  // Microseconds end at the flags' comma, or at ';' in records without flags.
  const size_t end = prefix.find_first_of(",;");
  if (end == std::string_view::npos || !Field(prefix, prefix[end], usec)) return std::nullopt;
  // Keeps the addition below within int64_t; a boot time of zero or less cannot push the sum past
  // the maximum.
  if (usec / 1'000'000 > static_cast<uint64_t>(INT64_MAX - (boot_time > 0 ? boot_time : 0))) return std::nullopt;

  std::string_view text = record.substr(semi + 1);
  text = text.substr(0, text.find('\n'));
  klogInfo info;
  // The fraction is dropped: 5140900 microseconds add 5 seconds.
  info.timeStamp = boot_time + static_cast<int64_t>(usec / 1'000'000);
  info.facility = "kernel";
  info.message.assign(text);
  return info;
}

common::Status FollowKmsg(const std::string& path, std::stop_token st, const LineFn& on_record) {
  // Non-blocking, because a read that slept in the kernel could not be woken through the eventfd.
  common::file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  common::file::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return common::Status::Error(std::string("eventfd: ") + std::strerror(errno));
  // Declared after `wake` so that it is destroyed first: its destructor waits for a callback
  // running on another thread, and the descriptor is still open for that write. If a stop was
  // already requested, the callback runs right here.
  std::stop_callback wake_on_stop(st, [&wake] {
    const uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });
  // A record is at most about 8 KiB with its continuation lines; a read
  // returns exactly one.
  std::string buf(16384, '\0');
  // Not ReadAll: each read is one record, and an empty device waits in poll.
  while (!st.stop_requested()) {
    const auto n = common::file::ReadSome(fd.get(), buf.data(), buf.size());
    if (n && *n > 0) {
      // The view points into `buf`, which the next read overwrites, so the callback must copy what
      // it keeps.
      on_record(std::string_view(buf.data(), *n));
      continue;
    }
    // The device has already moved on to the oldest record left, so reading again is enough. These
    // tests need errno as the failed read left it.
    if (!n && errno == EPIPE) {
      corvane::log::WARNF("[sys][FollowKmsg] records of %s overwritten before they were read", path);
      continue;
    }
    if (!n && errno != EAGAIN) return common::Status::Error("read " + path + ": " + n.error());
    // Built afresh on each pass with revents at 0, so an interrupted poll shows no wake-up and the
    // loop simply tries again.
    pollfd fds[2] = {{fd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return common::Status::Error("poll " + path + ": " + std::strerror(errno));
    }
    if (fds[1].revents != 0) break;
  }
  return {};
}

}  // namespace agent::klog
