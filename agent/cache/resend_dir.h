// The resend directory as both its writer and its readers see it: the names
// of the data files (the Unix second each was started), their listing, and
// the error text of a failed file operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/base/result.h"

namespace agent::cache {

// Permission bits of the files the buffer creates (data and side files): the
// values and their tags are for the agent's own user only.
inline constexpr unsigned kDataFileMode = 0600;

bool PathExists(const std::string& path);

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
// leading zero), within int64.
common::Result<int64_t> ParseFileTime(const std::string& name);

// now - t, saturated at the int64 bounds instead of overflowing.
int64_t FileAge(int64_t now, int64_t t);

}  // namespace agent::cache
