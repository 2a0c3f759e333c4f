/*
 * Appends one line per start to fatal.log, with the local wall time and the time the process has
 * been up. catchFatalInfo builds the path, opens the file and writes the text that StartTimeText
 * formats from two clocks. Neither an open nor a write failure reaches the caller; both end up in
 * the log.
 */
#include "agent/boot/fatal_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agent/boot/paths.h"
#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::boot {
namespace {
// Monotonic reference taken when the process image starts.
const auto g_process_start = std::chrono::steady_clock::now();
}  // namespace

std::string StartTimeText(common::SysTime now, std::chrono::nanoseconds since_start) {
  using namespace std::chrono;
  const auto secs = time_point_cast<seconds>(now);
  auto frac = duration_cast<nanoseconds>(now - secs).count();
  if (frac < 0) frac += 1'000'000'000;  // before the epoch
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = date;
  if (frac != 0) {
    // Padding to nine digits keeps the leading zeros: 7200000 ns becomes 007200000, then .0072. A
    // non-zero fraction has a digit to stop at, so the erase cannot take them all.
    std::string digits = fmt::format("{:09d}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  const long off = tm.tm_gmtoff;
  const long abs_off = off < 0 ? -off : off;
  // The sign is printed apart from the size so that the divisions work on a positive number:
  // -12600 seconds gives -0330.
  out += fmt::format(" {}{:02d}{:02d} {}", off < 0 ? '-' : '+', abs_off / 3600, (abs_off % 3600) / 60,
                     tm.tm_zone ? tm.tm_zone : "");
  const auto ns = since_start.count();
  out += fmt::format(" m=+{}.{:09d}", ns / 1'000'000'000, ns % 1'000'000'000);
  return out;
}

void catchFatalInfo(const std::string& logdir) {
  const std::string path = JoinPath(logdir, "fatal.log");
  // Creates the file but not its folder, so a missing logdir ends in the error branch. O_APPEND
  // keeps the lines of earlier starts.
  const common::file::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
  if (!fd.valid()) {
    std::string err = "open " + path + ": " + std::strerror(errno);
    corvane::log::INFOF("[main] open fatal path err: %s \n", err);
    std::fputs(fmt::sprintf("[main] open fatal path err: %s \n", err).c_str(), stdout);
    std::fflush(stdout);
    return;
  }
  const auto since = std::chrono::steady_clock::now() - g_process_start;
  const std::string line = "agent start time: " + StartTimeText(common::Now(), since) + "\n";
  if (auto st = common::file::WriteAll(fd.get(), line); !st) {
    corvane::log::ERRORF("[main][catchFatalInfo]  write time info to fatal.log err: %s\n",
                         "write " + path + ": " + st.error());
  }
}

}  // namespace agent::boot
