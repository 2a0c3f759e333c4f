/*
 * Takes an exclusive flock on a lock file in each distinct directory and keeps the descriptors for
 * the rest of the process. LockDirectories works through the list in order: create, deduplicate,
 * open, lock, record the pid, then pass the descriptor to Hold. Only a lock held elsewhere returns
 * an error; other failures add a warning and the loop moves on.
 */
#include "agent/boot/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "common/file/file.h"
#include "common/file/unique_fd.h"

namespace agent::boot {
namespace {

// Kept open, and so locked, until the process ends.
void Hold(common::file::UniqueFd lock) {
  static std::mutex mu;
  // Allocated and never deleted, so no static destructor closes the descriptors, and with them
  // drops the locks, during exit.
  static auto* held = new std::vector<common::file::UniqueFd>();
  std::lock_guard lk(mu);
  held->push_back(std::move(lock));
}

}  // namespace

common::Status LockDirectories(const std::vector<std::string>& dirs, std::vector<std::string>* warnings) {
  std::set<std::string> done;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    if (auto st = common::file::EnsureDir(dir); !st) {
      warnings->push_back("cannot create " + dir + " to lock it: " + st.error());
      continue;
    }
    std::error_code ec;
    // Comes after EnsureDir, so the directory exists and its links can be resolved; when that
    // fails, the name as given is the key.
    const std::string key = std::filesystem::weakly_canonical(dir, ec).string();
    // Two descriptions of one file would conflict with each other.
    if (!done.insert(ec ? dir : key).second) continue;
    const std::string path = dir + "/" + kLockFileName;
    // Not passed to children, which would otherwise hold the lock past the
    // agent's end.
    common::file::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) {
      warnings->push_back("cannot open " + path + ": " + std::strerror(errno));
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // Saved first because pread and Reset may change errno.
      const int err = errno;
      char buf[32] = {};
      const ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
      fd.Reset();
      if (err != EWOULDBLOCK) {
        warnings->push_back("cannot lock " + path + ": " + std::strerror(err));
        continue;
      }
      std::string holder = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "unknown";
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      // Locks already taken on earlier directories stay held after this return.
      return common::Status::Error(dir + " is in use by another agent (pid " + holder + ")");
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncated first, since 99 written over 12345 would leave 45 on a second line.
    if (::ftruncate(fd.get(), 0) != 0 ||
        ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
      warnings->push_back("cannot record the process number in " + path + ": " + std::strerror(errno));
    }
    Hold(std::move(fd));
  }
  return {};
}

}  // namespace agent::boot
