// The route table both listeners share: exact paths per method, the
// trailing-slash redirects, and one "404 page not found" for every miss.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace agent::http {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";

// What a route may do, as flags for Router::Add.
enum RouteFlags : unsigned {
  kOpen = 0,
  // Changes the agent, sends with its credentials or exposes its insides:
  // peers off this host are refused unless remote administration is on.
  kAdmin = 1u << 0,
  // Changes the agent: HEAD is not served as GET, as a probe must not reload
  // or rewrite anything.
  kChanges = 1u << 1,
};

class Router {
 public:
  void Add(const std::string& method, const std::string& path, Handler handler, unsigned flags = kOpen);

  // What a request resolves to, before its body is read. HEAD resolves to the
  // GET route of the path unless that route changes the agent.
  struct Match {
    enum Kind { kRoute, kRedirect, kNotFound } kind = kNotFound;
    const Handler* handler = nullptr;
    bool admin = false;
    int status = 0;        // for kRedirect
    std::string location;  // for kRedirect
  };
  Match Find(const std::string& method, const std::string& path, const std::string& query) const;

  // True when `method` has a route at exactly `path`.
  bool Has(const std::string& method, const std::string& path) const;

  // Answers a request that reaches no handler (a miss, a redirect, a refused
  // peer) from its head alone; false when a handler will serve it. The
  // listeners call it before the body is read: a body left unread ends the
  // connection after the answer.
  bool AnswerUnrouted(const httplib::Request& req, httplib::Response& res, bool remote_admin) const;

  // Answers the request by the table: a route (behind the peer rule and the
  // fault guard), a redirect or a 404.
  void Serve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const;

 private:
  struct Route {
    Handler handler;
    unsigned flags;
  };
  // The handler for the request, or nullptr with `res` answered.
  const Handler* Resolve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const;

  // method -> path -> route
  std::map<std::string, std::map<std::string, Route>> routes_;
};

// Status 404 with the router's text.
void NotFound(httplib::Response& res);

}  // namespace agent::http
