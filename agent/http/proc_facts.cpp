#include "agent/http/proc_facts.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "agent/http/rfc3339.h"
#include "common/file/file.h"

namespace agent::http {
namespace {

// Fields of /proc/self/stat after the command name, numbered as in proc(5)
// (field 3 is the state).
std::optional<std::vector<std::string>> SelfStat() {
  auto text = common::file::ToString("/proc/self/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::vector<std::string> fields = {"", "", ""};  // 0 unused, 1 pid, 2 comm
  for (std::string f; in >> f;) fields.push_back(f);
  if (fields.size() <= 22) return std::nullopt;
  return fields;
}

std::optional<double> BootTime() {
  auto text = common::file::ToString("/proc/stat");
  if (!text) return std::nullopt;
  const auto pos = text->find("\nbtime ");
  if (pos == std::string::npos) return std::nullopt;
  return std::stod(text->substr(pos + 7));
}

// Seconds since the epoch at which the process started.
std::optional<double> StartSeconds(const std::vector<std::string>& stat) {
  auto boot = BootTime();
  if (!boot) return std::nullopt;
  return *boot + std::stod(stat[22]) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double NowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

std::optional<int32_t> GetMemUsage() {
  auto text = common::file::ToString("/proc/self/statm");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  int64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  return static_cast<int32_t>((resident * sysconf(_SC_PAGESIZE)) >> 20);
}

std::optional<double> GetCPUPercent() {
  auto stat = SelfStat();
  if (!stat) return std::nullopt;
  auto start = StartSeconds(*stat);
  if (!start) return std::nullopt;
  const double cpu = (std::stod((*stat)[14]) + std::stod((*stat)[15])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double elapsed = NowSeconds() - *start;
  if (elapsed <= 0) return 0.0;
  return std::round(100 * cpu / elapsed * 100) / 100;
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
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  if (auto stat = SelfStat()) {
    out.cpu_seconds = (std::stod((*stat)[14]) + std::stod((*stat)[15])) / tick;
    if (stat->size() > 24) {
      out.virtual_bytes = std::stod((*stat)[23]);
      out.resident_bytes = std::stod((*stat)[24]) * static_cast<double>(sysconf(_SC_PAGESIZE));
    }
    if (auto start = StartSeconds(*stat)) out.start_time_seconds = *start;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    out.open_fds += 1;
  }
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) out.max_fds = static_cast<double>(lim.rlim_cur);
  return out;
}

std::optional<int64_t> GetTaskNum() {
  auto stat = SelfStat();
  if (!stat) return std::nullopt;
  return std::stoll((*stat)[20]);
}

}  // namespace agent::http
