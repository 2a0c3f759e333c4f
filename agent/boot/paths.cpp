/*
 * Edits paths as text and looks for dotted number groups in a string. DirName and JoinPath lean on
 * CleanPath, and DefaultConfigPath builds on those two, asking the system for the working
 * directory only when the folder it derived is relative.
 */
#include "agent/boot/paths.h"

#include <re2/re2.h>
#include <unistd.h>

#include <vector>

namespace agent::boot {

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    if (elem.empty() || elem == ".") {
      // skip
    } else if (elem == "..") {
      // A .. removes the element before it: /a/b/../c becomes /a/c. With nothing to remove it is
      // dropped under the root, so /../x is /x, but kept in a relative path, so ../x stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
    } else {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string DirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Keeps the slash so that /agent gives / and not the dot an empty string would.
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(const std::string& a, const std::string& b) {
  // Without this an empty a would turn b into a path from the root.
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(a + "/" + b);
}

std::string DefaultConfigPath(const std::string& program_path) {
  // For example, /opt/app/bin/agent gives /opt/app, and so /opt/app/etc/cfg.json.
  std::string dir = DirName(DirName(program_path));
  if (dir[0] != '/') {
    std::vector<char> buf(4096);
    if (!::getcwd(buf.data(), buf.size())) return "etc/cfg.json";
    dir = JoinPath(buf.data(), dir);
  }
  return JoinPath(dir, "etc/cfg.json");
}

bool HasIPv4(const std::string& text) {
  static const RE2 pattern(R"([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})");
  return RE2::PartialMatch(text, pattern);
}

}  // namespace agent::boot
