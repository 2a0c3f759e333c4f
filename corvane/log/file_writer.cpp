/*
 * Gathers log text in one string and sends it to an append-mode descriptor in batches. Short
 * appends stay queued until WritePending, Size or Close runs, or until a long body forces them
 * out, so text goes to the file in the order it was appended. The level counters are atomic and
 * separate from that state.
 */
#include "corvane/log/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "common/file/fd_io.h"

namespace corvane::log {

::common::Result<std::unique_ptr<FileWriter>> FileWriter::Open(const std::string& path) {
  ::common::file::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  if (!fd.valid()) return ::common::Status::Error("open " + path + ": " + std::generic_category().message(errno));
  return std::make_unique<FileWriter>(std::move(fd));
}

void FileWriter::Append(int level, std::string_view line, std::string_view body) {
  // Level 6 has no counter, but its text is still queued.
  if (level >= 0 && level < static_cast<int>(level_stats_.size())) {
    level_stats_[level].fetch_add(1, std::memory_order_relaxed);
  }
  pending_.append(line);
  constexpr std::size_t kDirectBody = 64 * 1024;
  if (body.size() < kDirectBody) {
    pending_.append(body);
    return;
  }
  // The queue goes first because it ends with the start of this body's line. A 65536-byte body is
  // written directly, one of 65535 bytes is queued.
  WritePending();
  Write(body);
}

void FileWriter::WritePending() {
  Write(pending_);
  pending_.clear();
}

int64_t FileWriter::Size() {
  WritePending();
  struct stat st {};
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return -1;
  return st.st_size;
}

void FileWriter::Close() {
  if (!fd_.valid()) return;
  WritePending();
  fd_.Reset();
}

int64_t FileWriter::LevelStat(int level) const {
  if (level < 0 || level >= static_cast<int>(level_stats_.size())) return 0;
  return level_stats_[level].load(std::memory_order_relaxed);
}

void FileWriter::Write(std::string_view data) {
  if (fd_.valid()) (void)::common::file::WriteAll(fd_.get(), data);  // a failed write loses the lines
}

}  // namespace corvane::log
