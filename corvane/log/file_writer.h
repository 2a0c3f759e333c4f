// One open log file: finished lines gathered in memory and written with one
// system call per batch, and the count of lines appended per level.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/base/result.h"
#include "common/file/unique_fd.h"

namespace corvane::log {

// Used by one thread at a time (its RotateLogger's writer thread); only
// LevelStat may be read from any thread meanwhile.
class FileWriter {
 public:
  // Opens `path` for appending, creating it readable by the owner's group only
  // (0640 before the umask): lines may name hosts, addresses and values.
  static ::common::Result<std::unique_ptr<FileWriter>> Open(const std::string& path);
  explicit FileWriter(::common::file::UniqueFd fd) : fd_(std::move(fd)) {}
  ~FileWriter() { Close(); }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Counts `line` under `level` and queues it, then `body`. A body too long
  // to be worth copying goes to the file at once, after what was queued.
  void Append(int level, std::string_view line, std::string_view body = {});
  // Writes what is queued. A failed write loses it.
  void WritePending();
  // Size of the file with everything queued written; -1 when unknown.
  int64_t Size();
  // Writes what is queued and closes the file; later calls do nothing.
  void Close();
  // Lines appended per level (0 to 5); 0 for other levels.
  int64_t LevelStat(int level) const;

 private:
  void Write(std::string_view data);

  ::common::file::UniqueFd fd_;
  std::string pending_;
  std::array<std::atomic<int64_t>, 6> level_stats_{};
};

}  // namespace corvane::log
