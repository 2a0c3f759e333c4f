// A local user as a child process takes it on: uid, primary group and every
// supplementary group, read from the user database.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/base/result.h"

namespace common {

struct UserIdentity {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

// Looks `name` up (getpwnam_r, getgrouplist); an error when there is no such
// user or the database cannot be read.
Result<UserIdentity> LookupUser(const std::string& name);

}  // namespace common
