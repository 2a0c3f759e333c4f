/*
 * Fills the router's table and supplies the send functions that the two POST routes forward
 * through.
 */
#include "agent/http/routes.h"

#include <httplib.h>

#include <memory>

namespace agent::http {

PushSenders TransferSenders() {
  // The order must follow the fields of PushSenders: upload and upload_gray have the same type, so
  // swapping them would still compile.
  return {grpc::Update, grpc::UpdateGary, grpc::StringUpdate, grpc::ThirdPartUpload, grpc::ThirdPartGaryUpload};
}

void AddRoutes(Router& router, PushSenders senders) {
  AddProfilerRoutes(router);
  router.Add("GET", "/api", Index);
  router.Add("GET", "/debug/test", DebugTest, kAdmin | kChanges);
  router.Add("GET", "/api/config", ShowConfig);
  router.Add("GET", "/api/version", Version);
  router.Add("GET", "/api/stats", Stats);
  router.Add("GET", "/api/reload", Reload, kAdmin | kChanges);
  router.Add("GET", "/api/metrics", Metrics);
  router.Add("GET", "/api/dbmodel", DbModel);
  // Both lambdas hold this one set, which lives as long as either handler and is not duplicated
  // when a handler is copied.
  auto shared = std::make_shared<const PushSenders>(std::move(senders));
  router.Add(
      "POST", "/api/update",
      [shared](const httplib::Request& req, httplib::Response& res) { Update(*shared, req, res); }, kAdmin);
  router.Add(
      "POST", "/api/upload",
      [shared](const httplib::Request& req, httplib::Response& res) { Upload(*shared, req, res); }, kAdmin);
}

}  // namespace agent::http
