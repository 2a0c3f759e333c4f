/*
 * Holds the steps shared by the /proc walks, the searches and the single-process readers, from
 * recognising process directories to turning raw values into list text. A walk starts with
 * BeginWalk, which fills the list's times, memory total and boot time; on success the caller owns
 * the returned directory and must close it.
 */
#include "agent/toolkits/sys/proc_walk_parts.h"

#include <fcntl.h>
#include <pwd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "agent/toolkits/sys/boot_time.h"
#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/base/clock.h"
#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"

namespace agent::toolkits::sys::walk {
namespace {

common::Result<uint64_t> ReadMemTotal() {
  auto text = common::file::ToString(common::file::HostPath("/proc/meminfo"));
  if (!text) return common::Status::Error(text.error());
  common::file::LineReader lines(*text);
  std::string_view line;
  while (lines.ReadLine(line)) {
    if (!line.starts_with("MemTotal:")) continue;
    std::array<std::string_view, 1> v;
    uint64_t kib = 0;
    if (SplitFields(line.substr(9), v) >= 1 && ToNum(v[0], kib) && kib > 0) return kib;
  }
  return common::Status::Error("no MemTotal in /proc/meminfo");
}

}  // namespace

bool IsPidName(const char* name) {
  // No process id starts with 0, and this also turns away ".", "self" and an empty name.
  if (name[0] < '1' || name[0] > '9') return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Only for a process's stat, status and cmdline: the kernel hands each of
// them out whole up to the space offered, so a short read is the end and the
// read that would return 0 is spared (a quarter of the walk's system calls),
// which ReadAll would make.
bool ReadAt(int dir_fd, const char* rel, std::string& buf) {
  buf.clear();
  const common::file::UniqueFd fd(::openat(dir_fd, rel, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::size_t used = 0;
  buf.resize(4096);
  for (;;) {
    // Grows only when exactly full. A 10000-byte command line fills 4096, then 4096 more, then
    // gets 1808 of the 8192 offered, and that short read ends the loop.
    if (used == buf.size()) buf.resize(buf.size() * 2);
    const std::size_t want = buf.size() - used;
    const auto n = common::file::ReadSome(fd.get(), buf.data() + used, want);
    if (!n) {
      buf.clear();
      return false;
    }
    used += *n;
    if (*n < want) break;
  }
  buf.resize(used);
  return true;
}

// Trailing NULs go first so that no blank is left at the end: "ls\0-l\0" becomes "ls -l". Empty or
// all-NUL input gives an empty string, which ReadProcessList takes as no arguments.
std::string JoinArgs(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string out(raw);
  for (char& c : out) {
    if (c == '\0' || c == '\n') c = ' ';
  }
  return out;
}

std::string UserText(uint32_t uid, std::unordered_map<uint32_t, std::string>& cache) {
  if (auto it = cache.find(uid); it != cache.end()) return it->second;
  std::string name;
  passwd pw{};
  passwd* found = nullptr;
  std::array<char, 4096> buf;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    name = found->pw_name;
    // Keeps the name within the list's eight-character column: "messagebus" becomes "message+".
    if (name.size() > 8) name = name.substr(0, 7) + "+";
  } else {
    name = std::to_string(uid);
  }
  cache.emplace(uid, name);
  return name;
}

// Truncates, and caps at 999 so that the share prints as 99.9 at most; an unknown total of 0 gives
// 0.
uint64_t MemPerMille(uint64_t rss_kib, uint64_t total_kib) {
  const uint64_t v = total_kib ? rss_kib * 1000 / total_kib : 0;
  return v > 999 ? 999 : v;
}

common::Result<DIR*> BeginWalk(ProcList& list) {
  // Both clocks are read before any file, so the list's age counts from before its oldest figure.
  list.ReadAt = common::UnixSeconds();
  list.TakenAt = std::chrono::steady_clock::now();
  auto mem = ReadMemTotal();
  if (!mem) return common::Status::Error(mem.error());
  list.MemTotalKiB = *mem;
  auto boot = BootTime();
  if (!boot) return common::Status::Error(boot.error());
  list.BootTime = *boot;
  const std::string proc_path = common::file::HostPath("/proc/");
  DIR* dir = ::opendir(proc_path.c_str());
  if (!dir) return common::Status::Error("open " + proc_path + ": " + std::strerror(errno));
  return dir;
}

}  // namespace agent::toolkits::sys::walk
