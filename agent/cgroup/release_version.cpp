#include "agent/cgroup/release_version.h"

#include <atomic>
#include <memory>

namespace agent::cgroup {
namespace {
// Published whole: a reader sees the empty or the complete text.
std::atomic<std::shared_ptr<const std::string>> g_release{std::make_shared<const std::string>()};
}  // namespace

std::string ReleaseVersion() { return *g_release.load(std::memory_order_acquire); }

void SetReleaseVersion(std::string release) {
  g_release.store(std::make_shared<const std::string>(std::move(release)), std::memory_order_release);
}

}  // namespace agent::cgroup
