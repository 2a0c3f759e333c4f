// Points every reader of /proc, /sys and /etc at a fixture tree for a scope,
// and back at the running host at its end, also when an assertion leaves the
// test early.
#pragma once

#include <string>

#include "common/file/file.h"

namespace testsupport {

class ScopedHostRoot {
 public:
  explicit ScopedHostRoot(const std::string& root) { common::file::SetHostRoot(root); }
  ~ScopedHostRoot() { common::file::SetHostRoot(""); }
  ScopedHostRoot(const ScopedHostRoot&) = delete;
  ScopedHostRoot& operator=(const ScopedHostRoot&) = delete;
};

}  // namespace testsupport
