/*
 * Turns the text of /proc/diskstats into rows of counters and computes differences between two
 * rows of a device. ReadDiskStats stamps the time, loads the file and hands the text to
 * ParseDiskStats with the running kernel's release, which fixes how many fields a line must have.
 * ListDiskStats is the same path with buffers of its own. The accessors at the end are pure
 * functions over a newer and an older row and keep no state.
 */
#include "agent/toolkits/sys/disk_stats.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "agent/cgroup/release_version.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// Succeeds only when the number takes up the entire text, so "12a", " 12" and an empty text fail.
// A failed parse may still have written v ("12a" stores 12), so callers must drop the value on
// false.
template <typename T>
bool ParseWhole(std::string_view s, T& v) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

// Compared as a version pair, not as decimal numbers: 4.4 < 4.18 < 5.5 < 5.10.
bool VersionBelow(int major, int minor, int ref_major, int ref_minor) {
  return major < ref_major || (major == ref_major && minor < ref_minor);
}

uint64_t Diff(uint64_t newer, uint64_t older) { return newer >= older ? newer - older : 0; }

// An expected count of 0 stands for an unreadable release and matches no line, whatever its number
// of fields.
bool FieldsMatch(int fields, int expected, std::string_view release) {
  if (expected != 0 && fields == expected) return true;
  corvane::log::ERRORF("[sys][CheckKernelRelease] InValid kernel version: %s\n", release);
  return false;
}

}  // namespace

// "5.10.0-8" gives 5 and 10, hence 20 fields; "4.19.0" gives 18. The minor number runs to the
// second dot and must be all digits, so "5.10-rc1" gives 0.
int DiskStatsFieldsForRelease(std::string_view release) {
  auto dot1 = release.find('.');
  if (dot1 == std::string_view::npos) return 0;
  auto rest = release.substr(dot1 + 1);
  auto minor_text = rest.substr(0, rest.find('.'));
  int major = 0;
  int minor = 0;
  if (!ParseWhole(release.substr(0, dot1), major) || !ParseWhole(minor_text, minor)) return 0;
  if (VersionBelow(major, minor, 4, 18)) return 14;
  if (VersionBelow(major, minor, 5, 5)) return 18;
  return 20;
}

bool CheckKernelRelease(int fields) {
  const std::string release = agent::cgroup::ReleaseVersion();
  return FieldsMatch(fields, DiskStatsFieldsForRelease(release), release);
}

common::Status ParseDiskStats(std::string_view text, std::string_view release, common::SysTime ts,
                              std::vector<DiskStats>& out) {
  out.clear();
  const int expected = DiskStatsFieldsForRelease(release);
  common::file::LineReader reader(text);
  std::string_view line;
  std::array<std::string_view, 14> f;
  while (reader.ReadLine(line)) {
    // The array keeps 14 views while n is compared with 14, 18 or 20, so this relies on
    // SplitFields counting fields beyond those it stores.
    const std::size_t n = SplitFields(line, f);
    // Guards the look at f[3] below: the array outlives the loop turn, and a short line could
    // leave a view of an earlier line there.
    if (n < 4) continue;
    if (f[3] == "0") continue;  // never read
    if (!FieldsMatch(static_cast<int>(n), expected, release)) continue;
    DiskStats d;
    if (!ParseWhole(f[0], d.Major) || !ParseWhole(f[1], d.Minor)) {
      out.clear();
      return common::Status::Error("bad device number in line: " + std::string(line));
    }
    d.Device.assign(f[2]);
    // The order is that of the file's columns from the fourth on; swapping two entries would
    // silently swap two counters.
    uint64_t* counters[] = {&d.ReadRequests,  &d.ReadMerged,  &d.ReadSectors,      &d.MsecRead,
                            &d.WriteRequests, &d.WriteMerged, &d.WriteSectors,     &d.MsecWrite,
                            &d.IosInProgress, &d.MsecTotal,   &d.MsecWeightedTotal};
    for (std::size_t i = 0; i < 11; ++i) {
      if (!ParseWhole(f[3 + i], *counters[i])) {
        out.clear();
        return common::Status::Error("bad counter \"" + std::string(f[3 + i]) + "\" for " + d.Device);
      }
    }
    d.TS = ts;
    out.push_back(std::move(d));
  }
  return {};
}

common::Status ReadDiskStats(std::string& file_buf, std::vector<DiskStats>& out) {
  // Taken before the file is opened, so a slow read does not move the stamp. Only the parser
  // touches out: after a failed read it still holds its former rows.
  const common::SysTime ts = common::Now();
  const std::string path = common::file::HostPath("/proc/diskstats");
  int err = 0;
  if (auto st = common::file::ReadFileInto(path.c_str(), file_buf, &err); !st) {
    if (err == ENOENT) return common::Status::Error(path + " not exists");
    return st;
  }
  return ParseDiskStats(file_buf, agent::cgroup::ReleaseVersion(), ts, out);
}

common::Result<std::vector<DiskStats>> ListDiskStats() {
  std::string buf;
  std::vector<DiskStats> out;
  if (auto st = ReadDiskStats(buf, out); !st) return common::Failure(st.error());
  return out;
}

uint64_t IOReadSectors(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadSectors, o.ReadSectors); }
uint64_t IOWriteSectors(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteSectors, o.WriteSectors); }
uint64_t IOReadRequests(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadRequests, o.ReadRequests); }
uint64_t IOWriteRequests(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteRequests, o.WriteRequests); }
uint64_t IOReadMerged(const DiskStats& n, const DiskStats& o) { return Diff(n.ReadMerged, o.ReadMerged); }
uint64_t IOWriteMerged(const DiskStats& n, const DiskStats& o) { return Diff(n.WriteMerged, o.WriteMerged); }
uint64_t IOMsecTotal(const DiskStats& n, const DiskStats& o) { return Diff(n.MsecTotal, o.MsecTotal); }

// 10 reads taking 40 ms and 5 writes taking 35 ms give 75 / 15 = 5. The division is integral, so
// an average below 1 ms gives 0.
uint64_t IOAwait(const DiskStats& n, const DiskStats& o) {
  const uint64_t requests = IOReadRequests(n, o) + IOWriteRequests(n, o);
  if (requests == 0) return 0;
  return (Diff(n.MsecRead, o.MsecRead) + Diff(n.MsecWrite, o.MsecWrite)) / requests;
}

uint64_t TS(const DiskStats& n, const DiskStats& o) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(n.TS - o.TS).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace agent::toolkits::sys
