#include "agent/toolkits/sys/proc_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "agent/toolkits/sys/boot_time.h"
#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/base/clock.h"
#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "common/json/utf8.h"
#include "corvane/log/log.h"
#include "fmt/format.h"

namespace agent::toolkits::sys {
namespace {

// The list stops its lines at 128 KiB: text past that is never searched.
constexpr std::size_t kMaxLine = 128 * 1024;

bool IsPidName(const char* name) {
  if (name[0] < '1' || name[0] > '9') return false;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

// Reads `rel` under directory `dir_fd` whole into `buf`; false when it cannot
// be opened or read (the process has ended, or the file is not readable).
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

// Arguments of a cmdline file joined by blanks (trailing NULs dropped); line
// feeds inside arguments become blanks too, as the process list shows them.
std::string JoinArgs(std::string_view raw) {
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  std::string out(raw);
  for (char& c : out) {
    if (c == '\0' || c == '\n') c = ' ';
  }
  return out;
}

std::string TtyName(int64_t tty_nr) {
  if (tty_nr == 0) return "?";
  const int64_t major = (tty_nr >> 8) & 0xfff;
  const int64_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  if (major >= 136 && major <= 143) return fmt::format("pts/{}", minor + (major - 136) * 256);
  if (major == 4) return minor < 64 ? fmt::format("tty{}", minor) : fmt::format("ttyS{}", minor - 64);
  return "?";
}

std::string StateText(const StatFields& s, const StatusFields& st, int32_t pid) {
  std::string out(1, s.state);
  if (s.nice < 0)
    out += '<';
  else if (s.nice > 0)
    out += 'N';
  if (st.lck_kib > 0) out += 'L';
  if (s.session == pid) out += 's';
  if (s.threads > 1) out += 'l';
  if (s.pgrp == s.tpgid) out += '+';
  return out;
}

// Time of day when started today, month and day when earlier this year, else the year.
std::string StartText(int64_t started, int64_t now) {
  const auto t = static_cast<std::time_t>(started);
  const auto n = static_cast<std::time_t>(now);
  std::tm tm{}, now_tm{};
  ::localtime_r(&t, &tm);
  ::localtime_r(&n, &now_tm);
  const char* format = "%H:%M";
  if (tm.tm_yday != now_tm.tm_yday) format = "%b%d";
  if (tm.tm_year != now_tm.tm_year) format = "%Y";
  char buf[32];
  const std::size_t len = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, len);
}

std::string UserText(uint32_t uid, std::unordered_map<uint32_t, std::string>& cache) {
  if (auto it = cache.find(uid); it != cache.end()) return it->second;
  std::string name;
  passwd pw{};
  passwd* found = nullptr;
  std::array<char, 4096> buf;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    name = found->pw_name;
    if (name.size() > 8) name = name.substr(0, 7) + "+";
  } else {
    name = std::to_string(uid);
  }
  cache.emplace(uid, name);
  return name;
}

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

// The per-mille figure the list prints as %MEM.
uint64_t MemPerMille(uint64_t rss_kib, uint64_t total_kib) {
  const uint64_t v = total_kib ? rss_kib * 1000 / total_kib : 0;
  return v > 999 ? 999 : v;
}

// Stamps `list`, reads the host-wide facts every walk needs and opens /proc.
common::Result<DIR*> BeginWalk(ProcList& list) {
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

}  // namespace

int64_t TicksPerSecond() {
  static const int64_t hz = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? static_cast<int64_t>(v) : int64_t{100};
  }();
  return hz;
}

std::string PrintableText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  while (!raw.empty()) {
    const std::size_t n = common::json::ValidUtf8Prefix(raw);
    const auto b = static_cast<unsigned char>(raw[0]);
    if (n == 0 || b < 0x20 || b == 0x7f) {
      out += '?';
      raw.remove_prefix(1);
      continue;
    }
    // C1 controls (U+0080..U+009F) print as "?" too.
    if (n == 2 && b == 0xC2 && static_cast<unsigned char>(raw[1]) < 0xA0) {
      out += '?';
    } else {
      out.append(raw.substr(0, n));
    }
    raw.remove_prefix(n);
  }
  return out;
}

common::Result<ProcList> ReadProcessList() {
  ProcList list;
  auto opened = BeginWalk(list);
  if (!opened) return common::Status::Error(opened.error());
  DIR* dir = *opened;
  const int proc_fd = ::dirfd(dir);
  const int64_t hz = TicksPerSecond();
  std::unordered_map<uint32_t, std::string> users;
  std::string stat_buf, status_buf, cmd_buf;
  std::string rel;
  for (;;) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (!IsPidName(e->d_name)) continue;
    ProcEntry p;
    if (!ToNum(std::string_view(e->d_name), p.Pid)) continue;
    rel.assign(e->d_name);
    StatFields sf;
    StatusFields st;
    if (!ReadAt(proc_fd, (rel + "/stat").c_str(), stat_buf) || !ParseStat(stat_buf, sf) ||
        !ReadAt(proc_fd, (rel + "/status").c_str(), status_buf) || !ParseStatus(status_buf, st) ||
        !ReadAt(proc_fd, (rel + "/cmdline").c_str(), cmd_buf)) {
      ++list.skipped;
      continue;
    }
    p.Uid = st.euid;
    p.User = PrintableText(UserText(st.euid, users));
    p.RssKiB = st.rss_kib;
    p.VszKiB = sf.vsize / 1024;
    const uint64_t pmem = MemPerMille(p.RssKiB, list.MemTotalKiB);
    p.MemPercent = static_cast<double>(pmem) / 10;
    p.CpuTicks = sf.utime + sf.stime;
    p.StartTicks = sf.start;
    p.Name = PrintableText(st.name);
    std::string args = JoinArgs(cmd_buf);
    p.HasArgs = !args.empty();
    p.Command = p.HasArgs ? PrintableText(args) : "[" + p.Name + "]";
    if (sf.state == 'Z') p.Command += " <defunct>";

    const int64_t started = list.BootTime + static_cast<int64_t>(sf.start / static_cast<uint64_t>(hz));
    const int64_t elapsed = list.ReadAt - started;
    uint64_t pcpu = 0;
    if (elapsed > 0) pcpu = (p.CpuTicks * 1000 / static_cast<uint64_t>(hz)) / static_cast<uint64_t>(elapsed);
    const std::string cpu_text = pcpu > 999 ? fmt::format("{}", pcpu / 10) : fmt::format("{}.{}", pcpu / 10, pcpu % 10);
    const uint64_t cpu_secs = p.CpuTicks / static_cast<uint64_t>(hz);
    p.Line =
        fmt::format("{:<8} {:>5} {:>4} {:>2}.{} {:>6} {:>5} {:<8} {:<4} {:>5} {:>3}:{:02} {}", p.User, p.Pid, cpu_text,
                    pmem / 10, pmem % 10, p.VszKiB, p.RssKiB, TtyName(sf.tty_nr), StateText(sf, st, p.Pid),
                    StartText(started, list.ReadAt), cpu_secs / 60, cpu_secs % 60, p.Command);
    if (p.Line.size() > kMaxLine) {
      std::size_t cut = kMaxLine;
      while (cut > 0 && (static_cast<unsigned char>(p.Line[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
      p.Line.resize(cut);
    }
    list.procs.push_back(std::move(p));
  }
  ::closedir(dir);
  if (list.skipped > 0) {
    corvane::log::DEBUGF("[sys][ReadProcessList] %d processes skipped (ended or unreadable)", list.skipped);
  }
  return list;
}

common::Result<ProcList> ReadProcessStats() {
  ProcList list;
  auto opened = BeginWalk(list);
  if (!opened) return common::Status::Error(opened.error());
  DIR* dir = *opened;
  const int proc_fd = ::dirfd(dir);
  static const uint64_t page_kib = [] {
    const long v = ::sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<uint64_t>(v) / 1024 : uint64_t{4};
  }();
  std::string stat_buf;
  std::string rel;
  while (const dirent* e = ::readdir(dir)) {
    if (!IsPidName(e->d_name)) continue;
    ProcEntry p;
    if (!ToNum(std::string_view(e->d_name), p.Pid)) continue;
    rel.assign(e->d_name).append("/stat");
    StatFields sf;
    if (!ReadAt(proc_fd, rel.c_str(), stat_buf) || !ParseStat(stat_buf, sf)) {
      ++list.skipped;
      continue;
    }
    p.RssKiB = sf.rss_pages * page_kib;
    p.VszKiB = sf.vsize / 1024;
    p.MemPercent = static_cast<double>(MemPerMille(p.RssKiB, list.MemTotalKiB)) / 10;
    p.CpuTicks = sf.utime + sf.stime;
    p.StartTicks = sf.start;
    list.procs.push_back(std::move(p));
  }
  ::closedir(dir);
  return list;
}

bool CompleteEntry(ProcEntry& e, std::unordered_map<uint32_t, std::string>& user_names) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(e.Pid) + "/status");
  StatusFields st;
  if (!ReadAt(AT_FDCWD, path.c_str(), buf) || !ParseStatus(buf, st)) return false;
  e.Uid = st.euid;
  e.RssKiB = st.rss_kib;
  e.User = PrintableText(UserText(st.euid, user_names));
  e.Name = PrintableText(st.name);
  return true;
}

int64_t ProcessAge(const ProcList& list, const ProcEntry& e, int64_t now) {
  return now - (list.BootTime + static_cast<int64_t>(e.StartTicks / static_cast<uint64_t>(TicksPerSecond())));
}

common::Result<int64_t> OpenFileCount(int32_t pid) {
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/fd/");
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  // Listing our own descriptors shows the listing's descriptor too; another
  // process listing them would not see it.
  const std::string own = pid == ::getpid() ? std::to_string(::dirfd(dir)) : std::string();
  int64_t n = 0;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (own.empty() || own != e->d_name) ++n;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return common::Status::Error("read " + path + ": " + std::strerror(err));
  return n;
}

std::optional<int64_t> ReportedOpenFiles(int32_t pid) {
  if (auto n = OpenFileCount(pid)) return *n;
  struct stat st {};
  if (::stat(common::file::HostPath("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return 0;
}

common::Result<uint64_t> ProcessCpuTicks(int32_t pid) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/stat");
  if (!ReadAt(AT_FDCWD, path.c_str(), buf)) return common::Status::Error("read " + path + " failed");
  StatFields sf;
  if (!ParseStat(buf, sf)) return common::Status::Error("unexpected text in " + path);
  return sf.utime + sf.stime;
}

common::Result<uint64_t> ProcessRssBytes(int32_t pid) {
  std::string buf;
  const std::string path = common::file::HostPath("/proc/" + std::to_string(pid) + "/status");
  if (!ReadAt(AT_FDCWD, path.c_str(), buf)) return common::Status::Error("read " + path + " failed");
  StatusFields st;
  if (!ParseStatus(buf, st)) return common::Status::Error("unexpected text in " + path);
  return st.rss_kib * 1024;
}

std::vector<int32_t> FindPidsByCmdline(std::string_view needle, int32_t exclude) {
  std::vector<int32_t> out;
  const std::string proc_path = common::file::HostPath("/proc/");
  DIR* dir = ::opendir(proc_path.c_str());
  if (!dir) return out;
  const int proc_fd = ::dirfd(dir);
  std::string buf;
  for (const dirent* e = ::readdir(dir); e; e = ::readdir(dir)) {
    int32_t pid = 0;
    if (!IsPidName(e->d_name) || !ToNum(std::string_view(e->d_name), pid) || pid == exclude) continue;
    if (!ReadAt(proc_fd, (std::string(e->d_name) + "/cmdline").c_str(), buf)) continue;
    if (JoinArgs(buf).find(needle) != std::string::npos) out.push_back(pid);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int32_t> FindPidsInList(const ProcList& list, std::string_view needle, int32_t exclude) {
  std::vector<int32_t> out;
  for (const ProcEntry& p : list.procs) {
    // Zombies keep no arguments, so their " <defunct>" mark is never searched.
    if (p.Pid != exclude && p.HasArgs && p.Command.find(needle) != std::string::npos) out.push_back(p.Pid);
  }
  return out;
}

}  // namespace agent::toolkits::sys
