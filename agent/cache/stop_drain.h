// The orderly stop of delivery: collection ends first, then the tasks that
// send, then what is left in memory goes to the resend buffer, all within a
// time bound so that a stop never hangs on a stuck collector or a slow call.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "agent/cache/receive_data.h"

namespace agent::cache {

// Runs `work` on a thread of its own and waits for it until `deadline`; false
// when it had not ended by then (it is left to end with the process).
bool RunUntil(std::function<void()> work, std::chrono::steady_clock::time_point deadline);

// Asks every task to stop and joins them; false when they had not all ended
// by `deadline` (the rest are then left to end with the process).
bool JoinTasksUntil(std::vector<std::jthread> tasks, std::chrono::steady_clock::time_point deadline);

// Ends `collection` (given until `budget` * 0.4 after `began`), then
// `delivery` (until 0.8), then drains `data` (a send still in progress is
// waited for until 0.9) and logs what it wrote or dropped, and how many
// collected values never reached the queue before the drain closed it (lost).
// `data` may be null.
void StopAndDrain(ReceiveData* data, std::vector<std::jthread> collection, std::vector<std::jthread> delivery,
                  std::chrono::steady_clock::time_point began, std::chrono::milliseconds budget);

}  // namespace agent::cache
