/*
 * Checks the folder named by the environment value and makes its resolved path the prefix held by
 * the file module. Each failed check returns before SetHostRoot, so an error leaves the earlier
 * root in place.
 */
#include "agent/boot/host_root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/file/file.h"

namespace agent::boot {

common::Result<std::string> UseHostRoot(const char* value) {
  if (value == nullptr || *value == '\0') return std::string();
  const std::string named = value;
  struct stat st {};
  // stat follows links, so a link to a directory passes.
  if (::stat(named.c_str(), &st) != 0) {
    return common::Status::Error(std::string(kHostRootVariable) + " " + named + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return common::Status::Error(std::string(kHostRootVariable) + " " + named + ": not a directory");
  }
  // Absolute and without links, so every reader sees the same prefix whatever
  // the working directory.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(named.c_str(), nullptr), &::free);
  if (!real) return common::Status::Error(std::string(kHostRootVariable) + " " + named + ": " + std::strerror(errno));
  common::file::SetHostRoot(real.get());
  return common::file::HostRoot();
}

}  // namespace agent::boot
