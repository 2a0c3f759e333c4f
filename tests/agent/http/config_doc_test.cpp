// The configuration route and the documented configuration table name the
// same keys.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/agent/http/http_fixture.h"
#include "tests/support/temp_dir.h"

namespace agent::http {
namespace {

// The document that holds the configuration table.
const std::string kConfigurationDoc = std::string(SW_SOURCE_DIR) + "/docs/configuration.md";

// Keys match without regard to letter case (the route shows "Plugin" for the
// file's "plugin"), so both sides are compared in lower case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The keys of the first column of the table whose header starts "| Key |".
// A cell may name several: "`interval.cpu` / `mem`" is interval.cpu and
// interval.mem, "`limit.cpu` / `limit.memory`" two full keys.
std::vector<std::string> DocumentedKeys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line) && line.rfind("| Key |", 0) != 0) {
  }
  std::getline(in, line);  // the separator row
  const std::regex code("`([^`]+)`");
  while (std::getline(in, line) && line.rfind("|", 0) == 0) {
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    std::string first;
    for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it) {
      std::string key = (*it)[1];
      if (first.empty()) {
        first = key;
      } else if (key.find('.') == std::string::npos) {
        key = first.substr(0, first.rfind('.') + 1) + key;
      }
      keys.push_back(Lower(key));
    }
  }
  return keys;
}

// Every path of `j` ("collector.diskstats.deviceName.whitelist"); `leaf`
// marks the ones that hold no object.
void Paths(const nlohmann::json& j, const std::string& prefix, std::map<std::string, bool>* out) {
  for (const auto& [name, value] : j.items()) {
    const std::string path = Lower(prefix.empty() ? name : prefix + "." + name);
    (*out)[path] = !value.is_object();
    if (value.is_object()) Paths(value, path, out);
  }
}

// A shown value is documented by its own key or by an object above it
// ("collector.diskstats.deviceName" documents its whitelist and blacklist).
bool Documented(const std::set<std::string>& keys, std::string path) {
  for (;;) {
    if (keys.count(path)) return true;
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    path.resize(dot);
  }
}

TEST_F(HttpTest, ConfigRouteShowsExactlyTheDocumentedKeys) {
  const std::vector<std::string> documented = DocumentedKeys(testsupport::ReadFile(kConfigurationDoc));
  ASSERT_GT(documented.size(), 40u) << "no configuration table found in " << kConfigurationDoc;
  auto client = Client();
  auto r = client.Get("/api/config");
  ASSERT_TRUE(r);
  std::map<std::string, bool> shown;
  Paths(nlohmann::json::parse(r->body), "", &shown);

  for (const std::string& key : documented) {
    EXPECT_TRUE(shown.count(key)) << key << " is documented but not shown by /api/config";
  }
  const std::set<std::string> keys(documented.begin(), documented.end());
  for (const auto& [path, leaf] : shown) {
    EXPECT_TRUE(!leaf || Documented(keys, path))
        << path << " is shown by /api/config but not documented in " << kConfigurationDoc;
  }
}

}  // namespace
}  // namespace agent::http
