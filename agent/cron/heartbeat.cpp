/*
 * Sends a numbered alive signal to the heartbeat tier at a fixed interval and records the outcome
 * in the send statistics. The loop sleeps, raises the count, sends, then tallies and logs the
 * reply; a failure leaves the loop running.
 */
#include "agent/cron/heartbeat.h"

#include <chrono>

#include "agent/config/config.h"
#include "agent/config/config_fields.h"
#include "agent/grpc/heartbeat_alive.h"
#include "agent/stats/counters.h"
#include "agent/stats/send_tally.h"
#include "common/base/clock.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::cron {

namespace log = corvane::log;

void UpdateHeartbeatAlive(std::stop_token stop) { updateHeartbeatAlive(stop, 0); }

void updateHeartbeatAlive(std::stop_token stop, int64_t alive_count) {
  // Held in nanoseconds, and logged below in that unit: 60 s appears as 60000000000.
  const std::chrono::nanoseconds interval =
      std::chrono::seconds(config::Effective(*config::Config(), "heartbeat.alive_interval"));
  const log::TaskRepeatLimit quiet_repeats;
  while (true) {
    // Tested before the increment, so 518400 itself is still sent and the next signal carries 1.
    // At one signal a minute that takes 360 days.
    if (alive_count >= kAliveCountReset) {
      log::INFO("[cron][UpdateHeartbeatAlive] Alive count add up for one year,reset aliveCount = 0!");
      alive_count = 0;
    }
    if (!common::SleepFor(interval, stop)) return;
    // Raised before the send, so a failed signal uses up its number and is not sent again under
    // it.
    ++alive_count;
    auto reply = grpc::MineHeartbeatAlive(alive_count);
    const int64_t now = common::UnixSeconds();
    stats::CountSend(stats::SendTier::Heartbeat, reply.ok(), now);
    // Failures leave this time alone, so its age shows how long the tier has gone unanswered.
    if (reply) stats::HeartbeatLastSuccess.store(now);
    if (!reply) {
      log::ERRORF("[cron][UpdateHeartbeatAlive] Update heartbeat alive failed in count %d: %s", alive_count,
                  reply.error());
      continue;
    }
    log::INFOF("[cron][UpdateHeartbeatAlive] Count %d alive signal got response, timestamp: %d, duration:%d\n",
               reply->Count, reply->TimeStamp, static_cast<int64_t>(interval.count()));
  }
}

}  // namespace agent::cron
