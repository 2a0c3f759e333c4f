/*
 * Picks fields out of small system files in one of two modes, as strings with no numeric
 * conversion. getSysOpenFileStat loads the file and leaves the choice of line to
 * ParseOpenFileStat.
 */
#include "agent/toolkits/sys/file_nr.h"

#include <array>

#include "agent/toolkits/sys/num_parse.h"
#include "agent/toolkits/sys/text_fields.h"
#include "common/file/file.h"

namespace agent::toolkits::sys {

common::Result<std::vector<std::string>> ParseOpenFileStat(std::string_view text, int mode) {
  common::file::LineReader reader(text);
  std::string_view line;
  if (mode == 0) {
    if (!reader.ReadLine(line)) return common::Status::Error("bad mode");
    std::vector<std::string> out;
    std::size_t pos = 0;
    // An empty field marks the end of the line; pos carries the place from one call to the next.
    for (auto f = NextField(line, pos); !f.empty(); f = NextField(line, pos)) out.emplace_back(f);
    return out;
  }
  if (mode == 1) {
    std::array<std::string_view, 4> f;
    while (reader.ReadLine(line)) {
      // The count must be exactly 4, so a line with a trailing remark is passed over and the
      // search goes on.
      if (SplitFields(line, f) == 4 && f[0] == "*" && f[1] == "hard" && f[2] == "nofile") {
        return std::vector<std::string>(f.begin(), f.end());
      }
    }
  }
  return common::Status::Error("bad mode");
}

common::Result<std::vector<std::string>> getSysOpenFileStat(const std::string& path, int mode) {
  auto text = common::file::ToString(common::file::HostPath(path));
  if (!text) return common::Status::Error(text.error());
  return ParseOpenFileStat(*text, mode);
}

}  // namespace agent::toolkits::sys
