// The route table of the local HTTP interface and its handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/funcs/metric_value.h"
#include "agent/grpc/third_part.h"
#include "agent/grpc/transfer.h"
#include "agent/http/router.h"
#include "common/base/result.h"

namespace agent::http {

// The send operations the update route forwards through; tests put fakes here.
struct PushSenders {
  std::function<common::Status(const funcs::MetricList&, int)> update;
  std::function<common::Status(const funcs::MetricList&)> update_gray;
  std::function<common::Status(const std::vector<grpc::StringMetricValue>&)> string_update;
  std::function<grpc::UploadResult(grpc::UploadRequest&, int)> upload;
  std::function<grpc::UploadResult(grpc::UploadRequest&, int)> upload_gray;
};
// The agent's own senders to the transfer tier.
PushSenders TransferSenders();

// Registers the profiler routes, then every route of the table in its order.
void AddRoutes(Router& router, PushSenders senders);
// The routes under /debug/pprof/.
void AddProfilerRoutes(Router& router);

// Handlers, one per route.
void Index(const httplib::Request& req, httplib::Response& res);
void DebugTest(const httplib::Request& req, httplib::Response& res);
void ShowConfig(const httplib::Request& req, httplib::Response& res);
void Version(const httplib::Request& req, httplib::Response& res);
void Stats(const httplib::Request& req, httplib::Response& res);
void Reload(const httplib::Request& req, httplib::Response& res);
void DbModel(const httplib::Request& req, httplib::Response& res);
void Metrics(const httplib::Request& req, httplib::Response& res);
void Update(const PushSenders& senders, const httplib::Request& req, httplib::Response& res);
void Upload(const PushSenders& senders, const httplib::Request& req, httplib::Response& res);

// The source revision the binary was built from (40 hex digits; all zeros
// when built outside a checkout).
const char* CommitNo();

}  // namespace agent::http
