// The routes that take values in: the update route and the upload forwarding.
#pragma once

#include "agent/http/server/router.h"

namespace agent::http {

void Update(const httplib::Request& req, httplib::Response& res);
void Upload(const httplib::Request& req, httplib::Response& res);

}  // namespace agent::http
