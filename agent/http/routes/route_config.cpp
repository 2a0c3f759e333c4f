/*
 * Serves the current configuration as JSON, built anew by config::ConfigJson for each request.
 */
#include <httplib.h>

#include "agent/config/config_show.h"
#include "agent/http/routes/routes.h"

namespace agent::http {

void ShowConfig(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  res.set_content(config::ConfigJson(*config::Config()), kJsonType);
}

}  // namespace agent::http
