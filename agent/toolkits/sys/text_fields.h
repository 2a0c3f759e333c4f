// Splitting of kernel-file lines at runs of white space without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace agent::toolkits::sys {

inline bool IsFieldSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Stores up to N fields of `line` in `out` and returns how many fields the
// line has in all (which may exceed N).
template <std::size_t N>
std::size_t SplitFields(std::string_view line, std::array<std::string_view, N>& out) {
  std::size_t count = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && IsFieldSpace(line[i])) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !IsFieldSpace(line[i])) ++i;
    if (count < N) out[count] = line.substr(start, i - start);
    ++count;
  }
  return count;
}

}  // namespace agent::toolkits::sys
