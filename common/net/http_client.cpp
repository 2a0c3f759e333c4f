/*
 * Runs blocking HTTP requests, each on a client made for that call, so no connection or setting
 * carries over to the next. An address goes through Split and MakeClient before anything is sent,
 * and the library's result is turned into an HttpOutcome at the end. Failures are reported in that
 * outcome, with addresses passed through UrlForLog before they enter a message.
 */
#include "common/net/http_client.h"

#include <httplib.h>
#include <openssl/x509.h>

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
  // A fragment is not part of a request. If nothing else followed the host, the path is now empty
  // and becomes "/".
  if (const auto hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return {scheme + "://" + authority, path};
}

std::unique_ptr<httplib::Client> MakeClient(const Target& t, std::chrono::milliseconds timeout) {
  auto c = std::make_unique<httplib::Client>(t.origin);
  // The library takes seconds and microseconds apart: 2500 ms becomes 2 and 500000. The limit
  // applies to connecting, reading and writing separately, which is why HttpGet keeps a deadline
  // of its own.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout - s);
  c->set_connection_timeout(s.count(), us.count());
  c->set_read_timeout(s.count(), us.count());
  c->set_write_timeout(s.count(), us.count());
  return c;
}

HttpOutcome Outcome(const httplib::Result& r) {
  // Only a missing response is a failure here; a 404 or 500 counts as done, and the caller must
  // look at the status.
  if (!r) return {false, 0, httplib::to_string(r.error())};
  return {true, r->status, {}};
}

// Why the library refused the server: its chain, or (the chain verified) its name.
HttpOutcome Untrusted(const httplib::Client& c) {
  const long verify = c.get_openssl_verify_result();
  const std::string why =
      verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "certificate does not name the host";
  return {false, 0, "server certificate not trusted: " + why, true};
}

}  // namespace

HttpOutcome HttpGet(const std::string& url, std::chrono::milliseconds timeout, bool follow, const BodySink& sink,
                    const std::string& ca_file) {
  const Target t = Split(url);
  if (t.origin.empty())
    return {false, 0, "unsupported address " + UrlForLog(url) + ": only http and https are fetched"};
  auto c = MakeClient(t, timeout);
  if (!c->is_valid()) return {false, 0, "invalid address " + UrlForLog(url)};
  c->set_follow_location(follow);
  // Verification is the library's default; the file narrows whom it trusts.
  c->enable_server_certificate_verification(true);
  if (!ca_file.empty()) c->set_ca_cert_path(ca_file.c_str());
  // Taken before the request starts, so time spent on connecting and on redirects counts too. It
  // is compared as each piece of the body arrives.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool late = false;
  auto r = c->Get(t.path, [&](const char* data, std::size_t len) {
    if (std::chrono::steady_clock::now() > deadline) {
      late = true;
      return false;
    }
    return sink(data, len);
  });
  // Tested before the library's result, which would show only a cancelled transfer. The sink may
  // already hold part of the body, so a caller must discard that when the outcome is not done.
  if (late) return {false, 0, "no whole answer within " + std::to_string(timeout.count()) + " ms"};
  if (!r && r.error() == httplib::Error::SSLServerVerification) return Untrusted(*c);
  return Outcome(r);
}

HttpOutcome HttpPost(const std::string& url, std::string_view body, const std::string& content_type,
                     std::chrono::milliseconds timeout, std::string& reply) {
  const Target t = Split(url);
  if (t.origin.empty()) return {false, 0, "unsupported address " + UrlForLog(url)};
  auto c = MakeClient(t, timeout);
  if (!c->is_valid()) return {false, 0, "invalid address " + UrlForLog(url)};
  auto r = c->Post(t.path, body.data(), body.size(), content_type);
  HttpOutcome out = Outcome(r);
  // Without a response `reply` keeps what it held.
  if (r) reply = r->body;
  return out;
}

std::string UrlForLog(const std::string& url) {
  std::string out = url;
  if (const auto q = out.find_first_of("?#"); q != std::string::npos) out.replace(q, std::string::npos, "?...");
  const auto colon = out.find("://");
  const auto rest = colon == std::string::npos ? 0 : colon + 3;
  const auto end = out.find('/', rest);
  // The last '@' before the path is taken, so a user part that itself contains '@' is replaced
  // whole.
  if (const auto at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
      at != std::string::npos && at >= rest) {
    out.replace(rest, at - rest, "...");
  }
  return out;
}

}  // namespace common::net
