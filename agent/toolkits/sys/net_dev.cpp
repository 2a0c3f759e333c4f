/*
 * Reads the per-interface traffic counters of /proc/net/dev and computes differences between two
 * rows. ReadNetIfs loads the file and passes it to ParseNetDev with a time stamp and LinkSpeed as
 * the speed lookup; NetIfs does the same with its own buffers. ParseNetDev takes the lookup as a
 * parameter, so it can run on plain text without touching /sys. The functions at the end subtract
 * an older row from a newer one.
 */
#include "agent/toolkits/sys/net_dev.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "agent/toolkits/sys/text_fields.h"
#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"

namespace agent::toolkits::sys {
namespace {

// All or nothing: "12x" gives 0, not 12. One bad counter therefore reads as 0 and does not cost
// the interface its row.
int64_t ParseOrZero(std::string_view s) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

// An empty list admits every name. The prefix "eth" admits "eth0" but not "veth0", and a name
// shorter than the prefix simply fails to match, as substr clamps the length.
bool Admitted(std::string_view name, const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return true;
  for (const auto& p : prefixes) {
    if (name.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace

// Gives 0 when the file cannot be opened or read, is empty or holds no number, so callers cannot
// tell these cases apart. The descriptor is closed on every return by its owner.
int64_t LinkSpeed(std::string_view iface) {
  std::string path = common::file::HostPath("/sys/class/net/");
  path.append(iface).append("/speed");
  const common::file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[64];
  const auto n = common::file::ReadAll(fd.get(), buf, sizeof buf);
  // Opening can succeed where reading fails: the kernel refuses the read for some interfaces, such
  // as one that is down.
  if (!n || *n == 0) return 0;
  auto text = common::file::TrimWhite(std::string_view(buf, *n));
  return ParseOrZero(text);
}

void ParseNetDev(std::string_view text, const std::vector<std::string>& prefixes, common::SysTime ts,
                 const SpeedFn& speed, std::vector<NetIf>& out) {
  out.clear();
  common::file::LineReader reader(text);
  std::string_view line;
  std::array<std::string_view, 16> f;
  while (reader.ReadLine(line)) {
    // Splitting at the colon first matters because a counter may follow it with no space, as in
    // "eth0:123".
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // header lines
    auto name = common::file::TrimWhite(line.substr(0, colon));
    if (!Admitted(name, prefixes)) continue;
    // Exactly 16 counters are required, so the loop below never reads a view left from an earlier
    // line.
    if (SplitFields(line.substr(colon + 1), f) != 16) continue;
    // Fields 1 and 9 are the packets received and sent; both must be 0 for the interface to be
    // left out.
    if (f[1] == "0" && f[9] == "0") continue;  // never used
    NetIf n;
    n.Iface.assign(name);
    // Eight receive counters, then eight transmit counters, in the order of the columns. The
    // position alone ties a value to its field.
    int64_t* counters[] = {&n.InBytes,     &n.InPackages,    &n.InErrors,       &n.InDropped,
                           &n.InFifoErrs,  &n.InFrameErrs,   &n.InCompressed,   &n.InMulticast,
                           &n.OutBytes,    &n.OutPackages,   &n.OutErrors,      &n.OutDropped,
                           &n.OutFifoErrs, &n.OutCollisions, &n.OutCarrierErrs, &n.OutCompressed};
    for (std::size_t i = 0; i < 16; ++i) *counters[i] = ParseOrZero(f[i]);
    n.TotalBytes = n.InBytes + n.OutBytes;
    n.TotalPackages = n.InPackages + n.OutPackages;
    n.TotalErrors = n.InErrors + n.OutErrors;
    n.TotalDropped = n.InDropped + n.OutDropped;
    // Asked only for lines that passed the checks above, as LinkSpeed opens a file each time. An
    // unset lookup counts as speed 0, and the percentages then keep their defaults instead of
    // being divided by zero.
    const int64_t mbits = speed ? speed(name) : 0;
    if (mbits != 0) {
      const double capacity = static_cast<double>(mbits) * 1000000.0;
      n.InPercent = 100.0 * (static_cast<double>(n.InBytes) * 8.0) / capacity;
      n.OutPercent = 100.0 * (static_cast<double>(n.OutBytes) * 8.0) / capacity;
    }
    n.TS = ts;
    out.push_back(std::move(n));
  }
}

common::Status ReadNetIfs(const std::vector<std::string>& prefixes, std::string& file_buf, std::vector<NetIf>& out) {
  const std::string path = common::file::HostPath("/proc/net/dev");
  if (auto st = common::file::ReadFileInto(path.c_str(), file_buf); !st) return st;
  // One read covers every line, so one time stamp serves them all.
  static const SpeedFn kLinkSpeed = &LinkSpeed;
  ParseNetDev(file_buf, prefixes, common::Now(), kLinkSpeed, out);
  return {};
}

common::Result<std::vector<NetIf>> NetIfs(const std::vector<std::string>& prefixes) {
  std::string buf;
  std::vector<NetIf> out;
  if (auto st = ReadNetIfs(prefixes, buf, out); !st) return common::Failure(st.error());
  return out;
}

// Signed and not clamped, unlike the disk accessors: a counter that restarts from 5000 at 100
// gives -4900, so callers must expect negative differences.
int64_t NetInBytes(const NetIf& n, const NetIf& o) { return n.InBytes - o.InBytes; }
int64_t NetOutBytes(const NetIf& n, const NetIf& o) { return n.OutBytes - o.OutBytes; }
int64_t NetInPackages(const NetIf& n, const NetIf& o) { return n.InPackages - o.InPackages; }
int64_t NetOutPackages(const NetIf& n, const NetIf& o) { return n.OutPackages - o.OutPackages; }
int64_t NetInDropped(const NetIf& n, const NetIf& o) { return n.InDropped - o.InDropped; }
int64_t NetOutDropped(const NetIf& n, const NetIf& o) { return n.OutDropped - o.OutDropped; }
int64_t NetInErrors(const NetIf& n, const NetIf& o) { return n.InErrors - o.InErrors; }
int64_t NetOutErrors(const NetIf& n, const NetIf& o) { return n.OutErrors - o.OutErrors; }
// Whole seconds, cut toward zero: 1.9 s gives 1 and 0.9 s gives 0. Check for 0 before dividing by
// it.
int64_t NetTS(const NetIf& n, const NetIf& o) {
  return std::chrono::duration_cast<std::chrono::seconds>(n.TS - o.TS).count();
}

}  // namespace agent::toolkits::sys
