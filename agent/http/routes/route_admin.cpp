// The two routes that change the current configuration.
#include <httplib.h>

#include "agent/config/config.h"
#include "agent/http/routes/routes.h"
#include "common/base/stderr_line.h"
#include "common/json/encode.h"

namespace agent::http {

void DebugTest(const httplib::Request& req, httplib::Response& res) {
  const std::string ns = req.get_param_value("type");
  // A changed copy is published whole, so readers see the old or the new text.
  config::UpdateConfig([&](config::GlobalConfig& cfg) { cfg.transfer.ns = ns; });
  res.status = 200;
  res.set_content(common::json::EncodeString(ns), kJsonType);
}

void Reload(const httplib::Request&, httplib::Response& res) {
  // A file that no longer loads leaves the running configuration in place,
  // as a reload by signal does: one mistyped edit must not stop the agent.
  if (auto st = config::ReloadConfig(false); !st) {
    common::Stderrln(st.error().c_str());
    res.status = 500;
    res.set_content(st.error(), kTextType);
    return;
  }
  res.status = 200;
  res.set_content("ok", kTextType);
}

}  // namespace agent::http
