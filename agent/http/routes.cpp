#include "agent/http/routes.h"

#include <httplib.h>

namespace agent::http {

PushSenders TransferSenders() { return {grpc::Update, grpc::UpdateGary, grpc::StringUpdate}; }

void AddRoutes(Router& router, PushSenders senders) {
  constexpr bool kAdmin = true;
  router.Add("GET", "/api", Index);
  router.Add("GET", "/debug/test", DebugTest, kAdmin);
  router.Add("GET", "/api/config", ShowConfig);
  router.Add("GET", "/api/version", Version);
  router.Add("GET", "/api/stats", Stats);
  router.Add("GET", "/api/reload", Reload, kAdmin);
  router.Add("GET", "/api/metrics", Metrics);
  router.Add("GET", "/api/dbmodel", DbModel);
  router.Add(
      "POST", "/api/update",
      [senders = std::move(senders)](const httplib::Request& req, httplib::Response& res) {
        Update(senders, req, res);
      },
      kAdmin);
}

}  // namespace agent::http
