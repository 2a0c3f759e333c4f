// The two routes that change the current configuration.
#include <httplib.h>

#include "agent/http/routes.h"
#include "common/json/encode.h"
#include "corvane/log/log.h"

namespace agent::http {

void DebugTest(const httplib::Request& req, httplib::Response& res) {
  const std::string ns = req.get_param_value("type");
  // A changed copy is published whole, so readers see the old or the new text.
  config::UpdateConfig([&](config::GlobalConfig& cfg) { cfg.transfer.ns = ns; });
  res.status = 200;
  res.set_content(common::json::EncodeString(ns), kJsonType);
}

void Reload(const httplib::Request&, httplib::Response& res) {
  // As at start-up: a file that vanished or no longer parses ends the process.
  (void)config::ReloadConfig(true);
  res.status = 200;
  res.set_content("ok", kTextType);
}

}  // namespace agent::http
