// Keeps the log directory bounded: deletes the agent's log files past the
// retention time and the oldest ones beyond the total-size budget.
#pragma once

#include <stop_token>

namespace agent::cron {

// Task body: one pass at once, then one every 600 s until `st` asks to stop.
void CleanLog(std::stop_token st);

// One pass over log.logdir with the current log settings.
void cleanLog();

}  // namespace agent::cron
