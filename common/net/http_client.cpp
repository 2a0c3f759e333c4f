#include "common/net/http_client.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace common::net {
namespace {

struct Target {
  std::string origin;  // scheme://authority
  std::string path;    // path and query, "/" when absent
};

// Splits an http(s) URL; an empty origin for any other form.
Target Split(const std::string& url) {
  const auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return {};
  const auto rest = colon + 3;
  const auto slash = url.find_first_of("/?#", rest);
  std::string authority = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
  // Credentials in the address are not sent anywhere.
  if (authority.empty() || authority.find('@') != std::string::npos) return {};
  std::string path = slash == std::string::npos ? "/" : url.substr(slash);
  if (const auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return {scheme + "://" + authority, path};
}

std::unique_ptr<httplib::Client> MakeClient(const Target& t, std::chrono::milliseconds timeout) {
  auto c = std::make_unique<httplib::Client>(t.origin);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout - s);
  c->set_connection_timeout(s.count(), us.count());
  c->set_read_timeout(s.count(), us.count());
  c->set_write_timeout(s.count(), us.count());
  return c;
}

HttpOutcome Outcome(const httplib::Result& r) {
  if (!r) return {false, 0, httplib::to_string(r.error())};
  return {true, r->status, {}};
}

}  // namespace

HttpOutcome HttpGet(const std::string& url, std::chrono::milliseconds timeout, bool follow, const BodySink& sink) {
  const Target t = Split(url);
  if (t.origin.empty()) return {false, 0, "unsupported address " + url + ": only http and https are fetched"};
  auto c = MakeClient(t, timeout);
  if (!c->is_valid()) return {false, 0, "invalid address " + url};
  c->set_follow_location(follow);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool late = false;
  auto r = c->Get(t.path, [&](const char* data, std::size_t len) {
    if (std::chrono::steady_clock::now() > deadline) {
      late = true;
      return false;
    }
    return sink(data, len);
  });
  if (late) return {false, 0, "no whole answer within " + std::to_string(timeout.count()) + " ms"};
  return Outcome(r);
}

HttpOutcome HttpPost(const std::string& url, std::string_view body, const std::string& content_type,
                     std::chrono::milliseconds timeout, std::string& reply) {
  const Target t = Split(url);
  if (t.origin.empty()) return {false, 0, "unsupported address " + url};
  auto c = MakeClient(t, timeout);
  if (!c->is_valid()) return {false, 0, "invalid address " + url};
  auto r = c->Post(t.path, body.data(), body.size(), content_type);
  HttpOutcome out = Outcome(r);
  if (r) reply = r->body;
  return out;
}

}  // namespace common::net
