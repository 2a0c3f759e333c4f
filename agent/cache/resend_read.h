// Reading side of the resend buffer: one task per directory sends closed data
// files again, newest first, in batches of 1000, and removes each file once it
// has been delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/cache/tier.h"
#include "agent/model/metric_value.h"

namespace agent::cache {

// Newest closed file seen by the latest reader pass (either directory).
inline std::atomic<int64_t> LatestFileName{0};

// Pause bound between resent batches, in seconds.
inline constexpr int64_t kResendPauseBound = 33;
inline constexpr std::size_t kResendBatch = 1000;

// Starts the reader task of `dir`, first pass one second from now; its tier is
// the one `dir` names. An empty `dir` logs an error and starts nothing (the
// returned thread is empty).
std::jthread FillPointTimmer(const std::string& dir);

// Closed file times of `dir` in ascending order; removes expired files.
std::vector<int64_t> getFileNameArr(int64_t now, const std::string& dir);

// Sends the file at `path` again, to the tier its path names; true when all
// of it was delivered and it was removed.
bool ReadThroughBuff(const std::string& path, std::stop_token st = {});
bool ReadThroughBuff(const std::string& path, const Tier& tier, const std::stop_token& st);

// Up to three attempts on `tier`, each failure logged.
bool sendData(const model::MetricList& values, const Tier& tier, const std::stop_token& st = {});

// Keeps retrying until delivered (true) or until a newer closed file shows up,
// or a stop is requested (false).
bool persistentSend(const model::MetricList& values, const Tier& tier, int64_t pause_bound,
                    const std::stop_token& st = {});

// True when the newest closed file of the normal directory differs from LatestFileName.
bool checkLatestFileChange();

}  // namespace agent::cache
