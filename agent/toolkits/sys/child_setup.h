// The start of a child: everything it does between the fork and the exec sits
// here, in one place (process group, signals, standard streams, descriptors,
// user and environment), so no second start path can skip a step.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/base/result.h"
#include "common/base/user_identity.h"

namespace agent::toolkits::sys {

// Where one of the child's standard streams comes from.
struct StreamSource {
  enum Kind { kInherit, kNull, kFd } kind = kInherit;
  int fd = -1;  // kFd: duplicated onto the stream
};

// Everything the child needs, prepared before the fork: the child allocates
// nothing and calls only async-signal-safe functions.
struct ChildPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  StreamSource streams[3];
  // Set: the child takes this user's groups, gid and uid (in that order)
  // before the exec. Null: it keeps the agent's.
  const common::UserIdentity* user = nullptr;
};

// Starts a child following `plan`: a process group of its own, default
// signal handling and an empty signal mask, its three streams and no other
// descriptor. Returns its pid, or why it could not start ("fork/exec <path>:
// <reason>", the failed step named unless it was the exec itself); a child
// that failed was already reaped.
common::Result<pid_t> SpawnChild(const ChildPlan& plan);

// The whole environment of a child run under another user: PATH and LANG.
const std::vector<std::string>& CleanEnvironment();

}  // namespace agent::toolkits::sys
