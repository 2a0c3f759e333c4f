/*
 * Keeps the process's send functions in one record behind a mutex-guarded shared pointer.
 * Installing completes the given record first and then swaps the pointer. A reader copies the
 * pointer under the lock and makes its calls after the lock is released, so a slow send does not
 * hold up an install.
 */
#include "agent/model/transport.h"

#include <mutex>
#include <string>
#include <utility>

namespace agent::model {
namespace {

common::Failure NotInstalled(const char* name) {
  return common::Status::Error(std::string(name) + " sender is not installed");
}

// Every empty member becomes a call that fails, so callers need no checks.
Transport Complete(Transport t) {
  if (!t.update) t.update = [](const MetricList&, int) -> common::Status { return NotInstalled("transfer"); };
  if (!t.update_gray) t.update_gray = [](const MetricList&) -> common::Status { return NotInstalled("gray transfer"); };
  if (!t.string_update) {
    t.string_update = [](const std::vector<StringMetricValue>&) -> common::Status {
      return NotInstalled("string transfer");
    };
  }
  if (!t.upload) t.upload = [](UploadRequest&, int) { return UploadResult{NotInstalled("upload"), {}}; };
  if (!t.upload_gray) {
    t.upload_gray = [](UploadRequest&, int) { return UploadResult{NotInstalled("gray upload"), {}}; };
  }
  return t;
}

std::mutex g_mu;
// Starts out complete, so a send before the first install returns an error; calling an empty
// std::function would throw instead.
std::shared_ptr<const Transport> g_transport = std::make_shared<const Transport>(Complete({}));

}  // namespace

void InstallTransport(Transport transport) {
  auto next = std::make_shared<const Transport>(Complete(std::move(transport)));
  std::lock_guard lk(g_mu);
  g_transport = std::move(next);
}

std::shared_ptr<const Transport> CurrentTransport() {
  std::lock_guard lk(g_mu);
  return g_transport;
}

}  // namespace agent::model
