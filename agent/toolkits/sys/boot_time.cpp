/*
 * Finds the "btime" line in the host's /proc/stat and parses its number, returning an error when
 * the file, the line or the number is missing.
 */
#include "agent/toolkits/sys/boot_time.h"

#include <charconv>
#include <string_view>

#include "common/file/file.h"

namespace agent::toolkits::sys {

common::Result<int64_t> BootTime() {
  auto text = common::file::ToString(common::file::HostPath("/proc/stat"));
  if (!text) return common::Failure(text.error());
  std::string_view rest = *text;
  // The leading newline ties the match to the start of a line.
  const size_t at = rest.find("\nbtime ");
  if (at == std::string_view::npos) return common::Result<int64_t>::Error("no btime in /proc/stat");
  // 7 is the length of "\nbtime ", so parsing starts at the first digit.
  rest.remove_prefix(at + 7);
  int64_t value = 0;
  const auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return common::Result<int64_t>::Error("bad btime in /proc/stat");
  return value;
}

}  // namespace agent::toolkits::sys
