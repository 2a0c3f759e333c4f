/*
 * Keeps the installed send callbacks in one shared, immutable snapshot and forwards an attempt to
 * whichever is current, turning an unset callback into an error status.
 */
#include "agent/cache/senders.h"

#include <memory>
#include <mutex>
#include <utility>

namespace agent::cache {
namespace {
std::mutex g_mu;
std::shared_ptr<const Senders> g_senders = std::make_shared<Senders>();

std::shared_ptr<const Senders> Current() {
  std::lock_guard lk(g_mu);
  return g_senders;
}
}  // namespace

void SetSenders(Senders senders) {
  auto next = std::make_shared<const Senders>(std::move(senders));
  std::lock_guard lk(g_mu);
  g_senders = std::move(next);
}

common::Status SendUpdate(const funcs::MetricList& values, int attempt) {
  // The snapshot keeps the callback alive outside the lock, so SetSenders can swap during a slow
  // send without waiting for it.
  const auto s = Current();
  if (!s->update) return common::Status::Error("transfer sender is not set");
  return s->update(values, attempt);
}

common::Status SendUpdateGray(const funcs::MetricList& values) {
  const auto s = Current();
  if (!s->update_gray) return common::Status::Error("gray transfer sender is not set");
  return s->update_gray(values);
}

}  // namespace agent::cache
