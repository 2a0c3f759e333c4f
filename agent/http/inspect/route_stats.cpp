/*
 * Answers a statistics request with JSON built during the call; the request itself is ignored.
 */
#include <httplib.h>

#include "agent/http/inspect/stats_object.h"
#include "agent/http/inspect/inspect_routes.h"

namespace agent::http {

void Stats(const httplib::Request&, httplib::Response& res) {
  res.status = 200;
  res.set_content(setStatsuntime(), kJsonType);
}

}  // namespace agent::http
