#include "agent/cgroup/release_version.h"

#include "common/base/shared_slot.h"

namespace agent::cgroup {
namespace {
// Published whole: a reader sees the empty or the complete text.
common::SharedSlot<const std::string> g_release{std::make_shared<const std::string>()};
}  // namespace

std::string ReleaseVersion() { return *g_release.load(); }

void SetReleaseVersion(std::string release) {
  g_release.store(std::make_shared<const std::string>(std::move(release)));
}

}  // namespace agent::cgroup
