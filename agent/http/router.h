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

class Router {
 public:
  // `admin` routes change the agent or send with its credentials: peers off
  // loopback are refused unless remote administration is on.
  void Add(const std::string& method, const std::string& path, Handler handler, bool admin = false);

  // What a request resolves to, before its body is read.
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

  // Answers the request by the table: a route (behind the peer rule and the
  // fault guard), a redirect or a 404.
  void Serve(const httplib::Request& req, httplib::Response& res, bool remote_admin) const;

 private:
  struct Route {
    Handler handler;
    bool admin;
  };
  // method -> path -> route
  std::map<std::string, std::map<std::string, Route>> routes_;
};

// Status 404 with the router's text.
void NotFound(httplib::Response& res);

}  // namespace agent::http
