// Counting a text in what a test captured (log lines, request bodies).
#pragma once

#include <cstddef>
#include <string_view>

namespace testsupport {

// The occurrences of `part` in `text`, each found after the end of the one
// before (so "aa" is found once in "aaa").
inline std::size_t CountOf(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  if (part.empty()) return n;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace testsupport
