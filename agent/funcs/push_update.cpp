/*
 * Posts a document to the agent over the loopback address and condenses the result into one output
 * line and an exit status, which is 0 only for HTTP status 200.
 */
#include "agent/funcs/push_update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/config/config.h"
#include "common/net/http_client.h"

namespace agent::funcs {

PushOutcome PushUpdate(const std::string& data, int64_t port) {
  // Anything under 32 bytes, such as an empty object, is refused before a request is made.
  if (data.size() < 32) return {1, "invalid input " + data};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/update";
  std::string body;
  const auto got = common::net::HttpPost(url, data, "application/json", std::chrono::seconds(30), body);
  if (!got.done) return {1, "error: Post \"" + url + "\": " + got.error};
  if (got.status == 200) return {0, "success"};
  return {1, "error: " + body};
}

void Update(const std::string& data) {
  const auto outcome = PushUpdate(data, config::Config()->http.listen_port);
  std::fputs((outcome.output + "\n").c_str(), stdout);
  std::fflush(stdout);
  std::exit(outcome.exit_status);
}

}  // namespace agent::funcs
