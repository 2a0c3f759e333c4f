/*
 * Fills the router's table with the profiler, inspection, push and small routes.
 */
#include "agent/http/routes/routes.h"

#include <httplib.h>

#include "agent/http/inspect/inspect_routes.h"
#include "agent/http/push/push_routes.h"

namespace agent::http {

// The router keeps its own copies of the handlers. Routes added without a flag are open to peers
// that the admin check in the router would refuse.
void AddRoutes(Router& router) {
  AddProfilerRoutes(router);
  router.Add("GET", "/api", Index);
  router.Add("GET", "/debug/test", DebugTest, kAdmin | kChanges);
  router.Add("GET", "/api/config", ShowConfig);
  router.Add("GET", "/api/version", Version);
  router.Add("GET", "/api/stats", Stats);
  router.Add("GET", "/api/reload", Reload, kAdmin | kChanges);
  router.Add("GET", "/api/metrics", Metrics);
  router.Add("GET", "/api/dbmodel", DbModel);
  router.Add("POST", "/api/update", Update, kAdmin);
  router.Add("POST", "/api/upload", Upload, kAdmin);
}

}  // namespace agent::http
