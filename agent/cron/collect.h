// The collection scheduler: one task per row of the collector table, each
// ticking on its row's period and putting the stamped values on the metric queue.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/funcs/mappers.h"

namespace agent::cron {

// Sleeps 1 s, then starts one task per row of funcs::Mappers that has
// collectors, in table order; none when transfer.enabled is false. The agent
// keeps the returned tasks for its whole life; destroying them stops and joins
// them (a row busy in a collector finishes that call first).
[[nodiscard]] std::vector<std::jthread> Collect();

// The task of one row: waits a random part of the period, then ticks every
// `row.Interval` seconds on absolute deadlines. A tick whose work overruns
// leaves at most one tick pending; the others are lost. A tick stamped with
// the same whole second as the row's previous pass is skipped (a DEBUG line).
// Returns only when `st` asks to stop.
void collect(const funcs::FuncsAndInterval& row, std::stop_token st);

// The last non-empty piece of `name` split at any character of `separators`;
// the whole name when `separators` is empty.
std::string GetFunctionName(std::string_view name, std::string_view separators = {});

}  // namespace agent::cron
