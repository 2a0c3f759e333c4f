// Keeps a failing handler from taking its listener down.
#pragma once

#include "agent/http/server/router.h"

namespace agent::http {

// Runs `handler`; an exception leaves status 500 with an empty body and a
// diagnostic with the stack on standard error.
void RunGuarded(const Handler& handler, const httplib::Request& req, httplib::Response& res);

}  // namespace agent::http
