/*
 * Answers with the CPU or disk history as JSON, chosen by the `type` parameter; a missing or
 * unknown type still gets status 200, with a message string.
 */
#include <httplib.h>

#include "agent/http/inspect/dbmodel.h"
#include "agent/http/inspect/inspect_routes.h"

namespace agent::http {

void DbModel(const httplib::Request& req, httplib::Response& res) {
  const std::string type = req.get_param_value("type");
  res.status = 200;
  if (type == "ProcStat") {
    res.set_content(ProcStatJson(), kJsonType);
  } else if (type == "disk_stats") {
    res.set_content(DiskStatsJson(), kJsonType);
  } else {
    res.set_content("\"No this Map\"", kJsonType);
  }
}

}  // namespace agent::http
