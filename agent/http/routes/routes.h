// The route table of the local HTTP interface and its handlers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/http/server/router.h"
#include "agent/model/metric_value.h"
#include "common/base/result.h"

namespace agent::http {

// Registers the profiler routes, then every route of the table in its order.
void AddRoutes(Router& router);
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
void Update(const httplib::Request& req, httplib::Response& res);
void Upload(const httplib::Request& req, httplib::Response& res);

// The source revision the binary was built from (40 hex digits; all zeros
// when built outside a checkout).
const char* CommitNo();

}  // namespace agent::http
