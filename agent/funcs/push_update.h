// The one-shot push of the -u mode: post a JSON document to the running
// agent's local update route and report the outcome.
#pragma once

#include <cstdint>
#include <string>

namespace agent::funcs {

struct PushOutcome {
  int exit_status;
  std::string output;  // the line for standard output
};

// Posts `data` to http://127.0.0.1:<port>/api/update without a time limit.
PushOutcome PushUpdate(const std::string& data, int64_t port);

// Runs PushUpdate with the configured port, prints its line and ends the process.
[[noreturn]] void Update(const std::string& data);

}  // namespace agent::funcs
