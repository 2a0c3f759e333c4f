/*
 * Picks the needed values out of a process's stat and status texts, by position in the first and
 * by line prefix in the second. Both parsers write into the caller's struct as they go, so it may
 * be partly filled after a false return.
 */
#include "agent/toolkits/sys/proc_fields.h"

#include <array>

#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

bool ParseStat(std::string_view text, StatFields& f) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  std::array<std::string_view, 22> v;  // fields 3..24
  // v[i] is field i + 3 of the file: v[11] and v[12] are fields 14 and 15, utime and stime.
  if (SplitFields(text.substr(close + 1), v) < v.size()) return false;
  if (v[0].size() != 1) return false;
  f.state = v[0][0];
  return ToNum(v[2], f.pgrp) && ToNum(v[3], f.session) && ToNum(v[4], f.tty_nr) && ToNum(v[5], f.tpgid) &&
         ToNum(v[11], f.utime) && ToNum(v[12], f.stime) && ToNum(v[16], f.nice) && ToNum(v[17], f.threads) &&
         ToNum(v[19], f.start) && ToNum(v[20], f.vsize) && ToNum(v[21], f.rss_pages);
}

bool ParseStatus(std::string_view text, StatusFields& f) {
  common::file::LineReader lines(text);
  std::string_view line;
  bool has_name = false;
  while (lines.ReadLine(line)) {
    auto take = [&](std::string_view key) -> std::string_view {
      if (line.substr(0, key.size()) != key) return {};
      return common::file::TrimWhite(line.substr(key.size()));
    };
    std::array<std::string_view, 2> v;
    if (line.starts_with("Name:")) {
      // The kernel escapes "\" and line feeds in the name; keep the tab-stripped text.
      std::string_view n = line.substr(5);
      while (!n.empty() && (n.front() == '\t' || n.front() == ' ')) n.remove_prefix(1);
      f.name.assign(n);
      has_name = true;
    } else if (auto u = take("Uid:"); !u.empty()) {
      // The real id comes first and the effective id second, so "1000 0 0 0" gives euid 0.
      if (SplitFields(u, v) < 2 || !ToNum(v[1], f.euid)) return false;
      f.has_uid = true;
    } else if (auto r = take("VmRSS:"); !r.empty()) {
      if (SplitFields(r, v) < 1 || !ToNum(v[0], f.rss_kib)) return false;
    } else if (auto l = take("VmLck:"); !l.empty()) {
      if (SplitFields(l, v) < 1 || !ToNum(v[0], f.lck_kib)) return false;
    }
  }
  // Kernel threads have no VmRSS or VmLck line, so a missing one is no failure and its field keeps
  // its earlier value.
  return has_name && f.has_uid;
}

}  // namespace agent::toolkits::sys
