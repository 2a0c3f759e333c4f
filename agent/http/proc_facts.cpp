#include "agent/http/proc_facts.h"

#include <dirent.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "agent/http/rfc3339.h"
#include "agent/toolkits/sys/kmsg_record.h"
#include "agent/toolkits/sys/proc_fields.h"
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

double Tick() {
  static const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  return tick;
}

// Seconds since the epoch at which the process started. Neither the boot
// time nor the start tick changes, so they are read once per process (a
// scrape would otherwise read all of /proc/stat, which the kernel builds by
// summing every interrupt counter).
std::optional<double> StartSeconds(const StatFields& stat) {
  static std::mutex mu;
  static pid_t for_pid = 0;
  static std::optional<double> start;
  const pid_t pid = getpid();
  std::lock_guard lock(mu);
  if (for_pid != pid || !start) {
    auto boot = toolkits::sys::BootTime();
    if (!boot) return std::nullopt;
    start = static_cast<double>(*boot) + static_cast<double>(stat.start) / Tick();
    for_pid = pid;
  }
  return start;
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double CpuSeconds(const StatFields& stat) { return static_cast<double>(stat.utime + stat.stime) / Tick(); }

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
  auto text = common::file::ToString("/proc/self/statm");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  const auto blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(blank + 1);
  rest = rest.substr(0, rest.find(' '));
  int64_t resident = 0;
  if (!toolkits::sys::ToNum(rest, resident)) return std::nullopt;
  return static_cast<int32_t>((resident * sysconf(_SC_PAGESIZE)) >> 20);
}

std::optional<double> GetCPUPercent() {
  auto stat = SelfStat();
  if (!stat) return std::nullopt;
  auto start = StartSeconds(*stat);
  if (!start) return std::nullopt;
  const double elapsed = NowSeconds() - *start;
  if (elapsed <= 0) return 0.0;
  return std::round(100 * CpuSeconds(*stat) / elapsed * 100) / 100;
}

std::optional<std::string> GetCreateTime() {
  auto stat = SelfStat();
  if (!stat) return std::nullopt;
  auto start = StartSeconds(*stat);
  if (!start) return std::nullopt;
  // To the second: no fraction is written.
  return Rfc3339Local(common::SysTime(std::chrono::seconds(static_cast<int64_t>(*start))));
}

stats::ProcessSample SelfProcessSample() {
  stats::ProcessSample out;
  if (auto stat = SelfStat()) {
    out.cpu_seconds = CpuSeconds(*stat);
    out.virtual_bytes = static_cast<double>(stat->vsize);
    out.resident_bytes = static_cast<double>(stat->rss_pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
    if (auto start = StartSeconds(*stat)) out.start_time_seconds = *start;
  }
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
