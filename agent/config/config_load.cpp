#include <cstdlib>

#include "agent/config/config.h"
#include "common/base/fatal_exit.h"
#include "common/base/stderr_line.h"
#include "common/file/file.h"

namespace agent::config {

common::Result<GlobalConfig> LoadConfigFile(const std::string& path) {
  if (path.empty()) {
    return common::Status::Error("[ERROR][config][LoadConfig] use -c to specify configuration file");
  }
  if (!common::file::IsExist(path)) {
    return common::Status::Error("[ERROR][config][LoadConfig] config file: " + path +
                                 " is not existent. maybe you need `mv cfg.example.json cfg.json`");
  }
  SetConfigFile(path);
  auto text = common::file::ToString(path);
  if (!text) {
    return common::Status::Error("[ERROR][config][LoadConfig] read config file: " + path + " fail: " + text.error());
  }
  auto cfg = ParseConfig(*text);
  if (!cfg) {
    return common::Status::Error("[ERROR][config][LoadConfig] parse config file: " + path + " fail: " + cfg.error());
  }
  return cfg;
}

void LoadConfig(const std::string& path, bool announce) {
  auto cfg = LoadConfigFile(path);
  if (!cfg) {
    common::Stderrln(cfg.error().c_str());
    common::FatalExit(1);
  }
  SetConfig(std::move(*cfg));
  if (announce) common::Stderrln("[INFO][config][LoadConfig] read config file:", path, "success");
}

}  // namespace agent::config
