// Black-and-white list matching of names (devices, mount points, file systems)
// against the regular expressions of the configuration.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace agent::toolkits::sys {

// As a white list (`white` true): true when at least one pattern matches
// `text`. As a black list: true when no pattern matches. Patterns are RE2,
// unanchored unless they say "^" or "$". A pattern that does not compile
// matches nothing and is logged when it is first seen.
bool CheckRegexpList(std::string_view text, const std::vector<std::string>& patterns, bool white);

// One list looked up once, for matching many texts against it with the same
// answers as CheckRegexpList.
class RegexpList {
 public:
  explicit RegexpList(const std::vector<std::string>& patterns);
  bool Check(std::string_view text, bool white) const;

 private:
  std::vector<std::shared_ptr<const re2::RE2>> compiled_;  // invalid patterns left out
};

}  // namespace agent::toolkits::sys
