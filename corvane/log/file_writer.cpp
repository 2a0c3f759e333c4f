#include "corvane/log/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane::log {

::common::Result<std::unique_ptr<FileWriter>> FileWriter::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return ::common::Status::Error("open " + path + ": " + std::generic_category().message(errno));
  return std::make_unique<FileWriter>(fd);
}

void FileWriter::Append(int level, std::string_view line, std::string_view body) {
  if (level >= 0 && level < static_cast<int>(level_stats_.size())) {
    level_stats_[level].fetch_add(1, std::memory_order_relaxed);
  }
  pending_.append(line);
  constexpr std::size_t kDirectBody = 64 * 1024;
  if (body.size() < kDirectBody) {
    pending_.append(body);
    return;
  }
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
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

void FileWriter::Close() {
  if (fd_ < 0) return;
  WritePending();
  ::close(fd_);
  fd_ = -1;
}

int64_t FileWriter::LevelStat(int level) const {
  if (level < 0 || level >= static_cast<int>(level_stats_.size())) return 0;
  return level_stats_[level].load(std::memory_order_relaxed);
}

void FileWriter::Write(std::string_view data) {
  size_t off = 0;
  while (fd_ >= 0 && off < data.size()) {
    ssize_t n = ::write(fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

}  // namespace corvane::log
