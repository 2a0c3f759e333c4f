/*
 * Stores handlers by method and exact path, and answers requests from that table. Serve maps the
 * method, lets Find decide between route, redirect and miss, then checks the peer for admin routes
 * before the handler runs.
 */
#include "agent/http/router.h"

#include <httplib.h>

#include "agent/http/fault_guard.h"
#include "agent/http/peer.h"

namespace agent::http {

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", kTextType);
}

void Router::Add(const std::string& method, const std::string& path, Handler handler, bool admin) {
  // Adding the same method and path again replaces the earlier route.
  routes_[method][path] = Route{std::move(handler), admin};
}

bool Router::Has(const std::string& method, const std::string& path) const {
  auto m = routes_.find(method);
  return m != routes_.end() && m->second.count(path) > 0;
}

Router::Match Router::Find(const std::string& method, const std::string& path, const std::string& query) const {
  Match match;
  auto m = routes_.find(method);
  if (m == routes_.end()) return match;
  const auto& table = m->second;
  if (auto r = table.find(path); r != table.end()) {
    match.kind = Match::kRoute;
    // Points into routes_, so the match must not outlive the router.
    match.handler = &r->second.handler;
    match.admin = r->second.admin;
    return match;
  }
  // A path that differs from a route only by a trailing slash.
  std::string other;
  if (path.size() > 1 && path.back() == '/') {
    other = path.substr(0, path.size() - 1);
  } else {
    other = path + "/";
  }
  if (table.count(other) == 0) return match;
  match.kind = Match::kRedirect;
  // 307 makes the client repeat the same method and body, which a 301 does not ensure for a POST.
  // For example, GET /api/ with the query a=1 gets 301 to /api?a=1 when only /api is registered.
  match.status = method == "GET" ? 301 : 307;
  match.location = query.empty() ? other : other + "?" + query;
  return match;
}

namespace {
// The query as it came, for a redirect's target.
std::string RawQuery(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}
}  // namespace

void Router::Serve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const {
  // HEAD is answered as GET; the library leaves out the body.
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const Match match = Find(method, req.path, RawQuery(req));
  switch (match.kind) {
    case Match::kNotFound:
      NotFound(res);
      return;
    case Match::kRedirect:
      res.status = match.status;
      res.set_header("Location", match.location);
      return;
    case Match::kRoute:
      // Checked before the handler is called, so a refused peer causes none of its effects.
      if (match.admin && !AdminAllowed(req.remote_addr, remote_admin)) {
        res.status = 403;
        res.set_content("forbidden", kTextType);
        return;
      }
      RunGuarded(*match.handler, req, res);
      return;
  }
}

}  // namespace agent::http
