/*
 * Lists mounts that pass the configured filter and measures the space and inodes of a mount point.
 * ListMountPoint feeds the mounts file and the current configuration to ParseMountPoints, which
 * filters and merges lines. BuildDeviceUsage calls statfs directly for local file system types and
 * through TimedStatfs for others, then DeviceUsageFromStatfs computes the figures. The table of
 * outstanding calls, the statfs function and the time limit are shared by the whole process,
 * behind a mutex or as atomics.
 */
#include "agent/toolkits/sys/mounts.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "agent/toolkits/sys/black_white_list.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

int SystemStatfs(const char* path, struct statfs* buf) { return ::statfs(path, buf); }

// Atomic because SetStatfs may store while other threads load it.
std::atomic<StatfsFn> g_statfs{&SystemStatfs};

// The six lists of the filter, looked up once per listing.
struct MountFilter {
  explicit MountFilter(const agent::config::FileSysFilter& f)
      : device_white(f.mountDevice.whitelist),
        point_white(f.mountPoint.whitelist),
        fs_white(f.fileSystem.whitelist),
        device_black(f.mountDevice.blacklist),
        point_black(f.mountPoint.blacklist),
        fs_black(f.fileSystem.blacklist) {}

  // One white match out of three is enough, but all three black checks must return true, so for
  // the black lists true means "not excluded". A device on a white list is still dropped when its
  // file system type is black.
  bool Kept(std::string_view device, std::string_view point, std::string_view fs_type) const {
    const bool white =
        device_white.Check(device, true) || point_white.Check(point, true) || fs_white.Check(fs_type, true);
    if (!white) return false;
    return device_black.Check(device, false) && point_black.Check(point, false) && fs_black.Check(fs_type, false);
  }

  RegexpList device_white, point_white, fs_white, device_black, point_black, fs_black;
};

// statfs calls that have not returned, by path. A hung network mount blocks
// the call in the kernel for as long as the server is away, so it runs on a
// thread of its own: the collecting row waits at most the limit, and a path
// with a call outstanding gets no second one until the first returns.
struct PendingStatfs {
  // Guards every field below except cv. The caller and the worker share the struct through a
  // shared_ptr, so it lives until both have let go.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool stuck = false;  // the caller gave up on it
  int rc = 0;
  int err = 0;
  struct statfs st {};
};
// Never destroyed: a detached call may return while the process exits and
// must still find the table to take its path out.
struct PendingTable {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<PendingStatfs>> calls;
};
PendingTable& Pending() {
  static auto* table = new PendingTable;
  return *table;
}
std::atomic<int64_t> g_statfs_limit_ms{5000};

constexpr std::string_view kStuckPrefix = "stuck mount: ";

// Registers the path, starts a detached worker and waits for it. The caller leaves with the
// result, with the call's own error, or with an error that starts with kStuckPrefix. The table
// lock and the call's lock are never held together, so they cannot deadlock.
common::Status TimedStatfs(const std::string& path, struct statfs* out) {
  auto call = std::make_shared<PendingStatfs>();
  {
    // The lookup and the insertion share one lock; otherwise two callers could both find the path
    // absent and both start a call.
    std::lock_guard lk(Pending().mu);
    if (Pending().calls.count(path)) {
      return common::Status::Error(std::string(kStuckPrefix) + "statfs " + path + " has not returned yet");
    }
    Pending().calls[path] = call;
  }
  try {
    // The lambda owns copies of the pointer and the path, since the caller may have returned long
    // before the call does. The function is loaded here, so a later SetStatfs does not affect this
    // worker.
    std::thread([call, path, fn = g_statfs.load()] {
      // A local buffer, never the caller's out, which may no longer exist by the time a late call
      // returns.
      struct statfs st {};
      const int rc = fn(path.c_str(), &st);
      // Copied at once: errno belongs to this thread, so the caller could not read it, and later
      // library calls may change it.
      const int err = errno;
      bool was_stuck = false;
      {
        std::lock_guard lk(call->mu);
        call->rc = rc;
        call->err = err;
        call->st = st;
        call->done = true;
        // Read under the lock that publishes done. Either the caller sees done in time, or it has
        // set stuck first and the worker logs the recovery.
        was_stuck = call->stuck;
      }
      call->cv.notify_all();
      {
        std::lock_guard lk(Pending().mu);
        Pending().calls.erase(path);
      }
      if (was_stuck) corvane::log::INFOF("[toolkits][statfs] %s answers again\n", path);
    }).detach();
  } catch (const std::system_error& e) {
    // No worker exists to take the path out, so without this erase every later call for it would
    // be refused.
    std::lock_guard lk(Pending().mu);
    Pending().calls.erase(path);
    return common::Status::Error("statfs " + path + ": " + e.what());
  }
  std::unique_lock lk(call->mu);
  // The predicate absorbs spurious wake-ups and also covers a worker that finished before the wait
  // began. False means that done was still unset at the limit.
  if (!call->cv.wait_for(lk, std::chrono::milliseconds(g_statfs_limit_ms.load()), [&] { return call->done; })) {
    call->stuck = true;
    corvane::log::WARNF("[toolkits][statfs] %s did not answer within %d ms: marked stuck, skipped until it does\n",
                        path, g_statfs_limit_ms.load());
    return common::Status::Error(std::string(kStuckPrefix) + "statfs " + path + " did not answer in time");
  }
  if (call->rc != 0) return common::Status::Error("statfs " + path + ": " + std::strerror(call->err));
  *out = call->st;
  return {};
}

}  // namespace

void SetStatfs(StatfsFn fn) { g_statfs.store(fn ? fn : &SystemStatfs); }
void SetStatfsTimeLimit(std::chrono::milliseconds limit) { g_statfs_limit_ms.store(limit.count()); }
// Tests only the start of the text. Both the timeout and the refusal of a second call carry the
// prefix; an ordinary statfs failure does not.
bool IsStuckMount(const std::string& error) { return error.rfind(kStuckPrefix, 0) == 0; }

std::vector<MountEntry> ParseMountPoints(std::string_view text, const agent::config::FileSysFilter& filter) {
  std::vector<MountEntry> out;
  const MountFilter keep(filter);
  common::file::LineReader reader(text);
  std::string_view line;
  std::array<std::string_view, 4> f;
  while (reader.ReadLine(line)) {
    if (SplitFields(line, f) < 4) continue;
    if (!keep.Kept(f[0], f[1], f[2])) continue;
    const bool read_only = f[3].substr(0, 3) == "ro,";
    if (f[0].substr(0, 4) == "/dev") {
      MountEntry* listed = nullptr;
      // Only devices under /dev are merged; tmpfs and the like share a device name across
      // unrelated mounts and keep one entry each.
      for (auto& e : out) {
        if (e.device == f[0]) {
          listed = &e;
          break;
        }
      }
      if (listed) {
        // With /dev/sda1 first on /var/lib/data and then on /data, the entry becomes /data and
        // keeps its other fields.
        if (f[1].size() < listed->mount_point.size()) listed->mount_point.assign(f[1]);
        continue;
      }
    }
    out.push_back(MountEntry{std::string(f[0]), std::string(f[1]), read_only ? "1" : "0", std::string(f[2])});
  }
  return out;
}

common::Result<std::vector<MountEntry>> ListMountPoint() {
  auto text = common::file::ToString(common::file::HostPath("/proc/mounts"));
  if (!text) return common::Status::Error(text.error());
  auto cfg = agent::config::Config();
  return ParseMountPoints(*text, cfg->collector.filesys);
}

// With 100 blocks, 30 free and 20 of them available, used is 70 and the used percentage is 70 /
// (70 + 20), about 77.8. BlocksFree counts the available 20, so used and free need not add up to
// BlocksAll.
DeviceUsage DeviceUsageFromStatfs(const std::string& mount_device, const std::string& mount_point,
                                  const std::string& read_only, const struct statfs& st) {
  DeviceUsage u;
  u.MountDevice = mount_device;
  u.MountPoint = mount_point;
  const uint64_t frsize = static_cast<uint64_t>(st.f_frsize);
  const uint64_t total = st.f_blocks;
  const uint64_t free_blocks = st.f_bfree;
  const uint64_t avail = st.f_bavail;
  const uint64_t used = total - free_blocks;
  u.BlocksAll = total * frsize;
  u.BlocksUsed = used * frsize;
  u.BlocksFree = avail * frsize;
  if (total == 0) {
    u.BlocksUsedPercent = 100;
  } else if (used + avail == 0) {
    // Nothing used and nothing open to unprivileged users: full for them,
    // rather than the 0/0 the plain formula would give.
    u.BlocksUsedPercent = 100;
  } else {
    u.BlocksUsedPercent = 100.0 * static_cast<double>(used) / static_cast<double>(used + avail);
  }
  u.BlocksFreePercent = 100 - u.BlocksUsedPercent;
  u.InodesAll = st.f_files;
  u.InodesFree = st.f_ffree;
  u.InodesUsed = u.InodesAll - u.InodesFree;
  // A file system that reports no inodes counts as 100 percent used, which also avoids a division
  // by zero.
  u.InodesUsedPercent =
      u.InodesAll == 0 ? 100 : 100.0 * static_cast<double>(u.InodesUsed) / static_cast<double>(u.InodesAll);
  u.InodesFreePercent = 100 - u.InodesUsedPercent;
  double ro = 0;
  // Text that is not wholly a number leaves ReadOnly at 0.
  auto [ptr, ec] = std::from_chars(read_only.data(), read_only.data() + read_only.size(), ro);
  if (ec == std::errc() && ptr == read_only.data() + read_only.size()) u.ReadOnly = ro;
  return u;
}

// Matches whole names only; an unlisted type such as nfs4 is treated as one that may hang.
bool IsLocalFileSystem(std::string_view fs_type) {
  static constexpr std::string_view kLocal[] = {
      "ext2",  "ext3",     "ext4",  "xfs",     "btrfs",      "f2fs",       "vfat",   "exfat",    "ntfs3",
      "tmpfs", "devtmpfs", "ramfs", "overlay", "squashfs",   "iso9660",    "proc",   "sysfs",    "cgroup",
      "cgroup2", "devpts", "mqueue", "hugetlbfs", "securityfs", "debugfs", "tracefs", "pstore", "bpf",
      "configfs", "fusectl", "nsfs", "efivarfs", "rootfs"};
  for (const auto local : kLocal) {
    if (fs_type == local) return true;
  }
  return false;
}

common::Result<DeviceUsage> BuildDeviceUsage(const std::string& mount_device, const std::string& mount_point,
                                             const std::string& read_only, const std::string& fs_type) {
  struct statfs st;
  std::memset(&st, 0, sizeof st);
  const std::string path = common::file::HostPath(mount_point);
  // A thread per call costs more than the call itself: only a file system
  // that can wait on a remote peer (or of unknown type) gets the guard.
  if (IsLocalFileSystem(fs_type)) {
    if (g_statfs.load()(path.c_str(), &st) != 0) {
      return common::Status::Error("statfs " + path + ": " + std::strerror(errno));
    }
  } else if (auto done = TimedStatfs(path, &st); !done) {
    // The text is passed on unchanged so that IsStuckMount still finds the prefix at its start.
    return common::Status::Error(done.error());
  }
  return DeviceUsageFromStatfs(mount_device, mount_point, read_only, st);
}

}  // namespace agent::toolkits::sys
