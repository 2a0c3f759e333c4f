// What the package tests read: the package the "deb" fixture built, the
// service unit's settings, and the directories the packaged configuration
// names, resolved as the service resolves them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace packagetest {

inline const std::string kUnitSource = std::string(SW_SOURCE_DIR) + "/etc/skywatch3-agent.service";
inline const std::string kConfigSource = std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json";

// The .deb in the fixture's folder, or "" when there is none.
inline std::string BuiltDeb() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(SW_DEB_DIR, ec)) {
    if (e.path().extension() == ".deb") return e.path();
  }
  return "";
}

inline bool Installed(const char* tool) { return std::filesystem::exists(tool); }

// Tests of the built package: skipped when the packaging tools are missing
// (the fixture then built nothing), failed when they are there and no
// package was built.
class DebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"}) {
      if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    }
    deb_ = BuiltDeb();
    ASSERT_FALSE(deb_.empty()) << "the package_deb fixture left no package in " << SW_DEB_DIR;
  }
  std::string deb_;
};

// Every value of `key` in the unit text, each line's value split at blanks.
inline std::vector<std::string> UnitValues(const std::string& unit_text, const std::string& key) {
  std::vector<std::string> values;
  std::istringstream lines(unit_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::istringstream words(line.substr(key.size() + 1));
    for (std::string w; words >> w;) values.push_back(w);
  }
  return values;
}

// The log, resend and plugin directories of `config_text`, made absolute
// against the unit's WorkingDirectory.
inline std::vector<std::string> StateDirs(const std::string& config_text, const std::string& unit_text) {
  const auto cfg = nlohmann::json::parse(config_text);
  const auto work = UnitValues(unit_text, "WorkingDirectory");
  const std::filesystem::path base = work.empty() ? "/" : work.front();
  std::vector<std::string> dirs;
  for (const auto& rel :
       {cfg["log"]["logdir"], cfg["resend"]["datadir"], cfg["resend"]["datadirgray"], cfg["plugin"]["dir"]}) {
    dirs.push_back((base / rel.get<std::string>()).lexically_normal().string());
    if (dirs.back().size() > 1 && dirs.back().back() == '/') dirs.back().pop_back();
  }
  return dirs;
}

}  // namespace packagetest
