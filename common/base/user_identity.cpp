/*
 * Turns a user name into its uid, primary gid and group list. The passwd lookup and the group
 * lookup both fill buffers sized by the caller, so each is repeated with a larger one until the
 * answer fits or a limit ends the loop.
 */
#include "common/base/user_identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace common {
namespace {

// Supplementary groups of `name` with primary group `gid`; getgrouplist
// reports how many there are when the buffer is too small.
Result<std::vector<gid_t>> GroupsOf(const std::string& name, gid_t gid) {
  std::vector<gid_t> groups(16);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int n = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    // At least doubling makes each retry larger even if `n` did not grow.
    groups.resize(std::max(static_cast<size_t>(n), groups.size() * 2));
  }
  return Status::Error("group list of " + name + " keeps growing");
}

}  // namespace

Result<UserIdentity> LookupUser(const std::string& name) {
  if (name.empty()) return Status::Error("no user name");
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; 1024 is then the start.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20)) {
    buf.resize(buf.size() * 2);
  }
  // ERANGE also arrives here once the buffer has reached 1 MiB.
  if (rc != 0) return Status::Error("user database: " + std::string(std::strerror(rc)));
  // A missing user is no error to getpwnam_r: it returns 0 and a null result.
  if (found == nullptr) return Status::Error("no such user");
  UserIdentity id;
  id.name = name;
  id.uid = pw.pw_uid;
  id.gid = pw.pw_gid;
  auto groups = GroupsOf(name, pw.pw_gid);
  if (!groups) return Status::Error(groups.error());
  id.groups = std::move(*groups);
  return id;
}

}  // namespace common
