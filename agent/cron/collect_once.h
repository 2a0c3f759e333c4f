// One pass of every collector of the table, for an operator who wants to see
// what the agent would send without any server.
#pragma once

#include <functional>
#include <string>

namespace agent::cron {

// Takes a reading of every sampler, waits one second, takes the second (so
// rate collectors have two readings), then calls every collector of
// funcs::Mappers once and hands each value to `line` as one resend-format
// JSON object, stamped as the scheduler stamps it. `failed` gets the name of
// each collector that returned no list. Returns the number of values.
std::size_t CollectOnce(const std::function<void(const std::string&)>& line,
                        const std::function<void(const std::string&)>& failed);

}  // namespace agent::cron
