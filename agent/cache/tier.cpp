/*
 * Describes the two delivery tiers as constant records of shared counters and function pointers,
 * and runs the retry loop over either one. SendAttempts takes its sender and tallies from the tier
 * it is given, so the loop needs no branch per tier. Transport and configuration are looked up at
 * call time, not stored in the tier.
 */
#include "agent/cache/tier.h"

#include <chrono>

#include "agent/config/config.h"
#include "agent/model/transport.h"
#include "common/base/clock.h"
#include "common/base/random.h"

namespace agent::cache {
namespace {

common::Status SendNormal(const model::MetricList& values, int attempt) {
  return model::CurrentTransport()->update(values, attempt);
}
common::Status SendGray(const model::MetricList& values, int /*attempt*/) {
  return model::CurrentTransport()->update_gray(values);
}
std::string NormalDir() { return config::Config()->resend.datadir; }
std::string GrayDir() { return config::Config()->resend.datadirgray; }

// Initialisers follow the field order of Tier; neighbouring fields share types, so two swapped
// counters would still compile. The reference members let a const Tier update its counters.
const Tier kNormal{"",
                   SuccessCount,
                   FailedCount,
                   StartSleepTime,
                   SleepTime,
                   stats::TransferRetryNum,
                   stats::TransferLastSuccess,
                   stats::SendTier::Normal,
                   SendNormal,
                   NormalDir};
const Tier kGray{"gray",
                 SuccessCountGray,
                 FailedCountGray,
                 StartSleepTimeGray,
                 SleepTimeGray,
                 stats::TransferGrayRetryNum,
                 stats::TransferGrayLastSuccess,
                 stats::SendTier::Gray,
                 SendGray,
                 GrayDir};

}  // namespace

const Tier& NormalTier() { return kNormal; }
const Tier& GrayTier() { return kGray; }

const Tier& TierOfPath(std::string_view path) { return path.find("gray") != std::string_view::npos ? kGray : kNormal; }

bool SendAttempts(const Tier& tier, const model::MetricList& values, const std::stop_token& st,
                  const AttemptResult& on_result) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (st.stop_requested()) return false;
    if (attempt > 0) {
      // Counted before the pause, so a stop that cuts the pause short leaves a retry counted with
      // no attempt behind it.
      tier.retries.fetch_add(1);
      if (!common::SleepFor(std::chrono::seconds(common::RandInt(attempt == 1 ? 5 : 30)), st)) return false;
    }
    const bool ok = tier.send(values, attempt).ok();
    // Read after the send returns, so last_success marks when it completed.
    const int64_t now = common::UnixSeconds();
    stats::CountSend(tier.tally, ok, now);
    if (ok) tier.last_success.store(now);
    on_result(ok, attempt);
    if (ok) return true;
  }
  return false;
}

}  // namespace agent::cache
