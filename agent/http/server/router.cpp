#include "agent/http/server/router.h"

#include <httplib.h>

#include <algorithm>
#include <memory>

#include "agent/http/server/fault_guard.h"
#include "agent/http/server/peer.h"

namespace agent::http {

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("404 page not found", kTextType);
}

void Router::Add(const std::string& method, const std::string& path, Handler handler, unsigned flags) {
  routes_[method][path] = Route{std::move(handler), flags};
}

bool Router::Has(const std::string& method, const std::string& path) const {
  auto m = routes_.find(method);
  return m != routes_.end() && m->second.count(path) > 0;
}

Router::Match Router::Find(const std::string& method, const std::string& path, const std::string& query) const {
  Match match;
  const bool head = method == "HEAD";
  auto m = routes_.find(head ? "GET" : method);
  if (m == routes_.end()) return match;
  const auto& table = m->second;
  // A route that changes the agent has no HEAD form: a miss, as any other
  // method it lacks.
  auto serves = [head](const Route& r) { return !(head && (r.flags & kChanges)); };
  if (auto r = table.find(path); r != table.end()) {
    if (!serves(r->second)) return match;
    match.kind = Match::kRoute;
    match.handler = &r->second.handler;
    match.admin = (r->second.flags & kAdmin) != 0;
    return match;
  }
  // A path that differs from a route only by a trailing slash.
  std::string other;
  if (path.size() > 1 && path.back() == '/') {
    other = path.substr(0, path.size() - 1);
  } else {
    other = path + "/";
  }
  auto r = table.find(other);
  if (r == table.end() || !serves(r->second)) return match;
  match.kind = Match::kRedirect;
  match.status = method == "GET" || head ? 301 : 307;
  match.location = query.empty() ? other : other + "?" + query;
  return match;
}

namespace {

// The query as it came, for a redirect's target.
std::string RawQuery(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

// The library reads a body for these methods only; one that states no length
// is read to the end of the connection.
bool BodyPending(const httplib::Request& req) {
  const std::string& m = req.method;
  if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE" && m != "PRI") return false;
  if (req.has_header("Transfer-Encoding")) return true;
  return req.get_header_value("Content-Length") != "0";
}

// Sends the answer, then ends the connection: what the peer still sends is
// never read. The library closes a connection whose answer failed to write,
// so the body goes out through a provider that reports failure once it has
// written everything.
void CloseAfterAnswer(httplib::Response& res) {
  res.set_header("Connection", "close");
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  const std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  if (body->empty()) {
    res.set_header("Content-Length", "0");
    res.set_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
  } else {
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset < body->size()) sink.write(body->data() + offset, std::min(length, body->size() - offset));
      return false;
    });
  }
  if (type.empty()) res.headers.erase("Content-Type");
}

}  // namespace

const Handler* Router::Resolve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const {
  const Match match = Find(req.method, req.path, RawQuery(req));
  switch (match.kind) {
    case Match::kNotFound:
      NotFound(res);
      return nullptr;
    case Match::kRedirect:
      res.status = match.status;
      res.set_header("Location", match.location);
      return nullptr;
    case Match::kRoute:
      if (match.admin && !AdminAllowed(req.remote_addr, remote_admin)) {
        res.status = 403;
        res.set_content("forbidden", kTextType);
        return nullptr;
      }
      return match.handler;
  }
  return nullptr;
}

bool Router::AnswerUnrouted(const httplib::Request& req, httplib::Response& res, bool remote_admin) const {
  if (Resolve(req, res, remote_admin) != nullptr) return false;
  if (BodyPending(req)) CloseAfterAnswer(res);
  return true;
}

void Router::Serve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const {
  if (const Handler* handler = Resolve(req, res, remote_admin)) RunGuarded(*handler, req, res);
}

}  // namespace agent::http
