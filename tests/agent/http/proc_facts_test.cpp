#include "agent/http/inspect/proc_facts.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "agent/stats/exposition.h"

namespace agent::http {
namespace {

// Fields of /proc/self/stat after the command name, numbered as in proc(5).
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  std::vector<std::string> f = {"", "", ""};
  for (std::string s; rest >> s;) f.push_back(s);
  return f;
}

double BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  }
  return 0;
}

int CountFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// The figures of the metrics route and the statistics route against the
// kernel's own files, read around them.
TEST(ProcFacts, FiguresAgreeWithTheKernelsFiles) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  auto before = StatFields();
  const int fds = CountFds();
  const stats::ProcessSample s = SelfProcessSample();
  auto after = StatFields();

  const double cpu0 = (std::stod(before[14]) + std::stod(before[15])) / tick;
  const double cpu1 = (std::stod(after[14]) + std::stod(after[15])) / tick;
  // Ticks round down; the sample counts microseconds.
  EXPECT_GE(s.cpu_seconds, cpu0);
  EXPECT_LE(s.cpu_seconds, cpu1 + 2 / tick);
  // Microseconds summed before dividing: no trail of a float sum.
  const std::string text = stats::FormatSampleValue(s.cpu_seconds);
  if (const auto dot = text.find('.'); dot != std::string::npos && text.find('e') == std::string::npos) {
    EXPECT_LE(text.size() - dot - 1, 6u) << text;
  }

  EXPECT_DOUBLE_EQ(s.start_time_seconds, BootTime() + std::stod(after[22]) / tick);
  EXPECT_NEAR(s.virtual_bytes, std::stod(after[23]), 1 << 20);
  EXPECT_NEAR(s.resident_bytes, std::stod(after[24]) * page, 1 << 20);
  EXPECT_EQ(s.open_fds, fds);  // each listing counts its own descriptor
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(s.max_fds, static_cast<double>(lim.rlim_cur));

  // The statistics route's facts come from the same readings.
  ASSERT_TRUE(GetMemUsage().has_value());
  EXPECT_NEAR(*GetMemUsage(), s.resident_bytes / (1 << 20), 1);
  ASSERT_TRUE(GetTaskNum().has_value());
  EXPECT_EQ(*GetTaskNum(), std::stoll(after[20]));
  ASSERT_TRUE(GetCPUPercent().has_value());
  EXPECT_GE(*GetCPUPercent(), 0.0);
}

}  // namespace
}  // namespace agent::http
