// Writing side of the resend buffer: undelivered batches are appended to time-cut
// data files named by the Unix second at which each file was started.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/model/metric_value.h"

namespace agent::cache {

// Permission bits of the files the buffer creates (data and side files): the
// values and their tags are for the agent's own user only.
inline constexpr unsigned kDataFileMode = 0600;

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

bool PathExists(const std::string& path);
// Creates `path` when missing (an existing file keeps its contents).
bool CreateFile(const std::string& path, std::string* err);

// "<op> <path>: <system error text>".
std::string OpError(const char* op, const std::string& path, int err);

// The times of the data files in `dir`, in listing order. Entries with other
// names are logged as "<where> Invalid file Name: ..." and skipped, numeric
// ones that are not regular files are skipped with one warning each, and the
// agent's own dot-files pass silently; a directory that
// cannot be listed is logged as "<where> Find data dir err: ..." and gives nothing.
std::optional<std::vector<int64_t>> ListDataFiles(const std::string& dir, const char* where, bool regular_only = false);

// True for a regular file; anything else (directory, FIFO, socket, device,
// symbolic link: never followed) is logged once per path and false.
bool IsRegularEntry(int dir_fd, const std::string& dir, const std::string& name);
const char* FileKind(unsigned mode);

// A data file's time from its name: decimal digits only, canonical (no
// leading zero), within int64. Else the error text.
bool ParseFileTime(const std::string& name, int64_t* out, std::string* err);

// now - t, saturated at the int64 bounds instead of overflowing.
int64_t FileAge(int64_t now, int64_t t);

}  // namespace agent::cache
