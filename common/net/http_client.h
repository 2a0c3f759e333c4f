// The agent's few outgoing HTTP requests (reachability checks, plugin script
// downloads, the one-shot push to the local interface) over the HTTP library
// the local interface already uses, so no second client library is loaded.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace common::net {

struct HttpOutcome {
  bool done = false;  // a response arrived (any status)
  int status = 0;
  std::string error;  // why no response arrived, when !done
  // The server's certificate or its name did not verify: nothing was sent.
  bool untrusted = false;
};

// Called with each piece of the body; false stops the transfer.
using BodySink = std::function<bool(const char* data, std::size_t len)>;

// GET `url` (http:// or https:// only; nothing else is fetched) within
// `timeout` for the whole exchange, following up to the library's limit of
// redirects when `follow` is set. An https server's certificate and name are
// verified against the system's trusted certificates, or only against those
// in the PEM file `ca_file` when it is set.
HttpOutcome HttpGet(const std::string& url, std::chrono::milliseconds timeout, bool follow, const BodySink& sink,
                    const std::string& ca_file = {});

// `url` as it may be logged: credentials and the query (which may carry
// secrets) replaced by "...".
std::string UrlForLog(const std::string& url);

// POST `body` to `url` with `content_type`; the response body goes to `reply`.
HttpOutcome HttpPost(const std::string& url, std::string_view body, const std::string& content_type,
                     std::chrono::milliseconds timeout, std::string& reply);

}  // namespace common::net
