/*
 * Answers a request with the JSON text that setStatsuntime returns, always with status 200.
 */
#include <httplib.h>

#include "agent/http/routes.h"
#include "agent/http/stats_object.h"

namespace agent::http {

void Stats(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  res.set_content(setStatsuntime(), kJsonType);
}

}  // namespace agent::http
