// The start-time record: one "agent start time:" line appended to fatal.log
// per start.
#pragma once

#include <string>

#include "common/base/clock.h"

namespace agent::boot {

// The wall time as "2026-12-15 09:05:03.0072 +0100 CET" (fraction up to nine
// digits without trailing zeros), then " m=+<seconds since start with nine
// decimals>".
std::string StartTimeText(common::SysTime now, std::chrono::nanoseconds since_start);

// Appends the record to <logdir>/fatal.log; failures are logged and printed,
// start-up goes on.
void catchFatalInfo(const std::string& logdir);

}  // namespace agent::boot
