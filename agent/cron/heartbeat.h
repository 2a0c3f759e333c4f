// The alive-signal task.
#pragma once

#include <cstdint>
#include <stop_token>

namespace agent::cron {

// One signal is sent per count; after this one the count starts again at 1.
inline constexpr int64_t kAliveCountReset = 518400;

// Task body: one signal every heartbeat.alive_interval seconds (read once; below
// 1 means 60), the first one interval after start, until `stop` asks to stop.
void UpdateHeartbeatAlive(std::stop_token stop = {});

// The loop behind it, starting from `alive_count` signals already sent.
void updateHeartbeatAlive(std::stop_token stop, int64_t alive_count);

}  // namespace agent::cron
