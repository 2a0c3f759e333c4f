/*
 * Walks /proc once and builds, for each process, its figures and the finished line of a process
 * list. BeginWalk first stamps the list and supplies the memory total and boot time, on which the
 * percentages and start times depend. Each process's stat, status and cmdline files are then read
 * relative to the open directory, and one whose files fail to read or parse is counted as skipped
 * and gets no entry.
 */
#include "agent/toolkits/sys/proc_list.h"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <unordered_map>

#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/proc_walk_parts.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/json/utf8.h"
#include "corvane/log/log.h"
#include "fmt/format.h"

namespace agent::toolkits::sys {
namespace {

using walk::BeginWalk;
using walk::IsPidName;
using walk::JoinArgs;
using walk::MemPerMille;
using walk::ReadAt;
using walk::UserText;

// The list stops its lines at 128 KiB: text past that is never searched.
constexpr std::size_t kMaxLine = 128 * 1024;

std::string TtyName(int64_t tty_nr) {
  if (tty_nr == 0) return "?";
  const int64_t major = (tty_nr >> 8) & 0xfff;
  // The device number holds the minor's low 8 bits, then 12 bits of major, then the minor's high
  // bits. 34817 is 0x8801, so major 136 and minor 1 give "pts/1"; major 137 with minor 0 gives
  // "pts/256".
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
  // Marks the terminal's foreground process group; tpgid is -1 without a terminal, which matches
  // no group.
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
  // Tested last so that it wins: the same day of an earlier year passes the day test but must
  // still print the year.
  if (tm.tm_year != now_tm.tm_year) format = "%Y";
  char buf[32];
  const std::size_t len = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, len);
}

}  // namespace

int64_t TicksPerSecond() {
  static const int64_t hz = [] {
    const long v = ::sysconf(_SC_CLK_TCK);
    // The fallback keeps the result above zero, since callers divide by it.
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
    // One bad byte gives one "?" and the scan resumes at the very next byte, so a broken sequence
    // does not swallow valid text after it. Tabs and line feeds are replaced too, which keeps each
    // process on one line.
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
  // Shared by the whole walk, so each uid is looked up once.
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
    // Fresh for each process: a status file without VmRSS must give 0, not the previous process's
    // figure.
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
    // Truncated per mille: 123456 of 8000000 KiB gives 15, shown as 1.5.
    const uint64_t pmem = MemPerMille(p.RssKiB, list.MemTotalKiB);
    p.MemPercent = static_cast<double>(pmem) / 10;
    p.CpuTicks = sf.utime + sf.stime;
    p.StartTicks = sf.start;
    p.Name = PrintableText(st.name);
    std::string args = JoinArgs(cmd_buf);
    // Set before the brackets are added, so a search can tell real arguments from a bracketed
    // name.
    p.HasArgs = !args.empty();
    p.Command = p.HasArgs ? PrintableText(args) : "[" + p.Name + "]";
    if (sf.state == 'Z') p.Command += " <defunct>";

    const int64_t started = list.BootTime + static_cast<int64_t>(sf.start / static_cast<uint64_t>(hz));
    const int64_t elapsed = list.ReadAt - started;
    uint64_t pcpu = 0;
    // Average over the process's life, in tenths of a percent: 500 ticks at 100 per second over
    // 200 seconds give 5000 / 200 = 25, shown as 2.5. A process that started within the current
    // second stays at 0, which also avoids dividing by zero.
    if (elapsed > 0) pcpu = (p.CpuTicks * 1000 / static_cast<uint64_t>(hz)) / static_cast<uint64_t>(elapsed);
    // From 100 percent up the tenth is dropped to spare the four-character column: 999 prints as
    // 99.9, 1234 as 123.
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

}  // namespace agent::toolkits::sys
