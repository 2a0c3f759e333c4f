// The route table of the local HTTP interface and its handlers.
#pragma once

#include "agent/http/server/router.h"

namespace agent::http {

// Registers the profiler routes, then every route of the table in its order.
void AddRoutes(Router& router);

// Handlers of the small routes; the push and inspection routes declare theirs
// in their folders.
void Index(const httplib::Request& req, httplib::Response& res);
void DebugTest(const httplib::Request& req, httplib::Response& res);
void ShowConfig(const httplib::Request& req, httplib::Response& res);
void Version(const httplib::Request& req, httplib::Response& res);
void Reload(const httplib::Request& req, httplib::Response& res);

// The source revision the binary was built from (40 hex digits; all zeros
// when built outside a checkout).
const char* CommitNo();

}  // namespace agent::http
