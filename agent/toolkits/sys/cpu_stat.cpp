/*
 * Turns the text of /proc/stat into a ProcStat, line by line. The first word of a line selects its
 * handling: CPU lines are split into counters by position, four other names each fill one number,
 * and the rest are ignored. Only a failed read of the file is an error; bad fields never stop the
 * parse.
 */
#include "agent/toolkits/sys/cpu_stat.h"

#include <limits>
#include <utility>

#include "agent/toolkits/sys/num_parse.h"
#include "common/file/file.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {
namespace {

// Parses the counters from `pos`, just past the line's name. Example: "cpu0 10 x 5 80" gives User
// 10, Nice 0, System 5, Idle 80 and Total 95.
CpuUsage parseCpuFields(std::string_view line, std::size_t pos) {
  CpuUsage cu;
  uint64_t* const by_position[] = {&cu.User, &cu.Nice,    &cu.System, &cu.Idle, &cu.Iowait,
                                   &cu.Irq,  &cu.SoftIrq, &cu.Steal,  &cu.Guest};
  // A field that fails to parse still occupies its position.
  for (std::size_t index = 0;; ++index) {
    auto field = NextField(line, pos);
    if (field.empty()) break;
    auto v = ParseUint64(field);
    if (!v) {
      corvane::log::WARN("[funcs][parseCpuFields] strconv.ParseUint failed:", v.error());
      continue;
    }
    cu.Total += *v;
    if (index < std::size(by_position)) *by_position[index] = *v;
  }
  return cu;
}

// Stores the parser's result even on failure: 0 for text, the maximum when out
// of range.
uint64_t parseCounter(std::string_view field) {
  auto v = ParseUint64(field);
  if (v) return *v;
  // Overflow is told from bad text only by the words "out of range" in the error, so this depends
  // on the wording used by ParseUint64.
  return v.error().find("out of range") != std::string::npos ? std::numeric_limits<uint64_t>::max() : 0;
}

void parseLine(std::string_view line, ProcStat& ps) {
  std::size_t pos = 0;
  auto name = NextField(line, pos);
  // Kept because reading `first` moves `pos` past the first counter, which parseCpuFields has to
  // see again.
  std::size_t after_name = pos;
  auto first = NextField(line, pos);
  if (first.empty()) return;  // fewer than two fields
  if (name.substr(0, 3) == "cpu") {
    auto cu = std::make_shared<CpuUsage>(parseCpuFields(line, after_name));
    // A repeated name replaces the earlier reading, so the last such line wins.
    auto it = ps.Cpus.find(name);
    if (it == ps.Cpus.end()) {
      ps.Cpus.emplace(std::string(name), std::move(cu));
    } else {
      it->second = std::move(cu);
    }
  } else if (name == "ctxt") {
    ps.Ctxt = parseCounter(first);
  } else if (name == "processes") {
    ps.Processes = parseCounter(first);
  } else if (name == "procs_running") {
    ps.ProcsRunning = parseCounter(first);
  } else if (name == "procs_blocked") {
    ps.ProcsBlocked = parseCounter(first);
  }
}

}  // namespace

ProcStat ParseProcStat(std::string_view text) {
  ProcStat ps;
  common::file::LineReader reader(text);
  std::string_view line;
  while (reader.ReadLine(line)) parseLine(line, ps);
  return ps;
}

common::Result<ProcStat> CurrentProcStat() {
  auto text = common::file::ToString(common::file::HostPath("/proc/stat"));
  if (!text) {
    corvane::log::ERROR("[funcs][CurrentProcStat] read /proc/stat failed:", text.error());
    return common::Status::Error(text.error());
  }
  return ParseProcStat(*text);
}

}  // namespace agent::toolkits::sys
