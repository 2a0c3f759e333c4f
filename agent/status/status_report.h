// The report of `agent -status`: built only from the figures fetched from the
// running agent (and a few settings of the local configuration), so every
// state can be shown without an agent.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "agent/status/exposition_read.h"

namespace agent::status {

// The exit status of the mode, which is the verdict.
enum class Health { kHealthy = 0, kDegraded = 1, kFailing = 2, kNoAgent = 3 };

struct StatusInput {
  std::string version;  // of the answering agent
  int64_t now = 0;      // Unix seconds when the figures were read
  Exposition metrics;   // its /api/metrics
  // From the local configuration: the resend directory of each tier
  // ("normal", "gray"), shown beside its backlog.
  std::map<std::string, std::string> resend_dirs;
  // transfer.enabled: without it nothing is collected, so no send is due.
  bool collecting = true;
};

struct StatusReport {
  Health health = Health::kHealthy;
  std::string text;  // the lines to print, each ending in '\n'
};

StatusReport BuildStatusReport(const StatusInput& in);

// No agent answered at `url`: `why` says what happened.
StatusReport NoAgentReport(const std::string& url, const std::string& why);

const char* HealthName(Health h);

}  // namespace agent::status
