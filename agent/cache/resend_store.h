// Writing side of the resend buffer: undelivered batches are appended to time-cut
// data files named by the Unix second at which each file was started.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/model/metric_value.h"
#include "common/base/result.h"

namespace agent::cache {

// Start time of the file most recently started by the writer (both
// directories); 0 until the first file is started.
inline std::atomic<int64_t> storeTimeStamp{0};

// Appends `values` to the current data file of `dir`. An empty `dir` drops the
// batch with one error line; nothing is ever written outside `dir`.
void StoreBatch(const std::string& dir, const model::MetricList& values);

// Settles the current file of `dir` at time `now`, starting a new one when the
// newest is older than the split time. Empty when no name could be settled.
std::string getDataFileName(const std::string& dir, int64_t now);

// Appends one line per value to `path`. A failed write (a full disk, a quota)
// is cut back to the file's size before it, so no partial line stays and an
// emptied file goes; the values count as lost, reported at most once a minute
// per directory.
void StoreThroughBuff(const std::string& path, const model::MetricList& values);

// resend.max_mb in bytes (0 = no bound); a bad setting warns once and gives
// the default of 1024 MiB.
int64_t ResendMaxBytes();
// Removes the oldest data files of `dir` until `incoming` more bytes fit the bound.
void MakeRoom(const std::string& dir, std::size_t incoming);

// Creates `path` when missing (an existing file keeps its contents).
common::Status CreateFile(const std::string& path);

}  // namespace agent::cache
