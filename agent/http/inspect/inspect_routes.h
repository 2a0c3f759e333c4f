// The routes that show the agent itself: statistics, the exposition, the
// values model and the profiler.
#pragma once

#include "agent/http/server/router.h"

namespace agent::http {

void Stats(const httplib::Request& req, httplib::Response& res);
void DbModel(const httplib::Request& req, httplib::Response& res);
void Metrics(const httplib::Request& req, httplib::Response& res);
// The routes under /debug/pprof/.
void AddProfilerRoutes(Router& router);

}  // namespace agent::http
