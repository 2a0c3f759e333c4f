#include "agent/http/inspect/proc_facts.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

#include "agent/http/inspect/rfc3339.h"
#include "agent/toolkits/sys/boot_time.h"
#include "agent/toolkits/sys/proc_fields.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::http {
namespace {

using toolkits::sys::StatFields;

std::optional<StatFields> SelfStat() {
  auto text = common::file::ToString("/proc/self/stat");
  StatFields f;
  if (!text || !toolkits::sys::ParseStat(*text, f)) return std::nullopt;
  return f;
}

// Virtual and resident size in pages, from /proc/self/statm: the kernel
// writes it from a few counters, where /proc/self/stat walks every thread.
struct Statm {
  uint64_t size_pages = 0, resident_pages = 0;
};

std::optional<Statm> SelfStatm() {
  auto text = common::file::ToString("/proc/self/statm");
  if (!text) return std::nullopt;
  std::array<std::string_view, 2> v;
  Statm m;
  if (toolkits::sys::SplitFields(*text, v) < v.size() || !toolkits::sys::ToNum(v[0], m.size_pages) ||
      !toolkits::sys::ToNum(v[1], m.resident_pages)) {
    return std::nullopt;
  }
  return m;
}

double PageSize() {
  static const double size = static_cast<double>(sysconf(_SC_PAGESIZE));
  return size;
}

// Seconds since the epoch at which the process started. Neither the boot
// time nor the start tick changes, so they are read once per process (a
// scrape would otherwise read all of /proc/stat, which the kernel builds by
// summing every interrupt counter).
std::optional<double> StartSeconds() {
  static std::mutex mu;
  static pid_t for_pid = 0;
  static std::optional<double> start;
  const pid_t pid = getpid();
  std::lock_guard lock(mu);
  if (for_pid != pid || !start) {
    auto stat = SelfStat();
    auto boot = toolkits::sys::BootTime();
    if (!stat || !boot) return std::nullopt;
    start = static_cast<double>(*boot) + static_cast<double>(stat->start) / static_cast<double>(sysconf(_SC_CLK_TCK));
    for_pid = pid;
  }
  return start;
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// User and system time of all threads, the ended ones included.
std::optional<double> CpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return std::nullopt;
  // Summed in whole microseconds and divided once, so the figure is written
  // as its microseconds ("0.230944") rather than a sum of two roundings.
  auto micros = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
  return static_cast<double>(micros(u.ru_utime) + micros(u.ru_stime)) / 1e6;
}

// Entries of /proc/self/fd (the listing's own descriptor among them, as other
// exporters count), without building a path per entry.
double OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  double n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') n += 1;
  }
  closedir(dir);
  return n;
}

}  // namespace

std::optional<int32_t> GetMemUsage() {
  auto m = SelfStatm();
  if (!m) return std::nullopt;
  return static_cast<int32_t>((m->resident_pages * static_cast<uint64_t>(PageSize())) >> 20);
}

std::optional<double> GetCPUPercent() {
  auto cpu = CpuSeconds();
  auto start = StartSeconds();
  if (!cpu || !start) return std::nullopt;
  const double elapsed = NowSeconds() - *start;
  if (elapsed <= 0) return 0.0;
  return std::round(100 * *cpu / elapsed * 100) / 100;
}

std::optional<std::string> GetCreateTime() {
  auto start = StartSeconds();
  if (!start) return std::nullopt;
  // To the second: no fraction is written.
  return Rfc3339Local(common::SysTime(std::chrono::seconds(static_cast<int64_t>(*start))));
}

stats::ProcessSample SelfProcessSample() {
  stats::ProcessSample out;
  if (auto cpu = CpuSeconds()) out.cpu_seconds = *cpu;
  if (auto m = SelfStatm()) {
    out.virtual_bytes = static_cast<double>(m->size_pages) * PageSize();
    out.resident_bytes = static_cast<double>(m->resident_pages) * PageSize();
  }
  if (auto start = StartSeconds()) out.start_time_seconds = *start;
  out.open_fds = OpenFds();
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) out.max_fds = static_cast<double>(lim.rlim_cur);
  return out;
}

std::optional<int64_t> GetTaskNum() {
  auto stat = SelfStat();
  if (!stat) return std::nullopt;
  return stat->threads;
}

}  // namespace agent::http
