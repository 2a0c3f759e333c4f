// Small file helpers shared by every package, and the host-root seam through
// which all readers of /proc, /sys and /etc open their files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace common::file {

// Prefix put before every absolute host path ("" in production). Tests point
// it at a fixture tree.
void SetHostRoot(std::string root);
const std::string& HostRoot();
// `path` (absolute, as on the host) under the host root.
std::string HostPath(std::string_view path);

// The whole file as text. Reads until end of file without trusting st_size,
// so /proc files work; a short read is not the end.
common::Result<std::string> ToString(const std::string& path);
// The same into a caller-owned buffer whose capacity is kept, so a sampler
// reading one kernel file every second keeps one allocation. On failure `err`
// (when given) receives the errno.
common::Status ReadFileInto(const char* path, std::string& buf, int* err = nullptr);
// ToString with surrounding white space removed.
common::Result<std::string> ToTrimString(const std::string& path);

// True when the path's status can be read, or when the error says it exists.
bool IsExist(const std::string& path);
// Creates `path` with every missing parent, permission bits 0750 (before the
// umask); directories that exist keep their bits.
common::Status EnsureDir(const std::string& path);

// Line reader over text already in memory: each call yields one line without
// its line feed (and without a carriage return before it). Lines longer than
// the 4096-byte buffer of the original reader are returned whole.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  // False at the end of the text.
  bool ReadLine(std::string_view& line);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Fd-backed buffered line reader for files too large to read whole.
class FileLineReader {
 public:
  explicit FileLineReader(int fd) : fd_(fd) {}
  // Ok(true) with a line, Ok(false) at end of file, or the read error.
  common::Result<bool> ReadLine(std::string& line);

 private:
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// Removes blanks (the space character only) at both ends.
std::string_view TrimSpaces(std::string_view s);
// Removes ASCII white space at both ends.
std::string_view TrimWhite(std::string_view s);

}  // namespace common::file
