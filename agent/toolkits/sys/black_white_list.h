// Black-and-white list matching of names (devices, mount points, file systems)
// against the regular expressions of the configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace agent::toolkits::sys {

// As a white list (`white` true): true when at least one pattern matches
// `text`. As a black list: true when no pattern matches. Patterns are RE2,
// unanchored unless they say "^" or "$". A pattern that does not compile
// matches nothing and is logged when it is first seen.
bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns, bool white);

}  // namespace agent::toolkits::sys
