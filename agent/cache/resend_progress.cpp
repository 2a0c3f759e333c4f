/*
 * Keeps the byte offset reached in a data file as decimal text in a hidden side file. A reader
 * calls ReadProgress once when it opens the data file, overwrites the record through
 * ProgressRecord as batches go out, and removes it together with the data file. An unusable record
 * reads as 0, which means starting from the beginning.
 */
#include "agent/cache/resend_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "agent/cache/resend_dir.h"
#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;

std::string ProgressPath(const std::string& data_path) {
  // The dot goes in front of the file name, not of the path: "/d/170" gives "/d/.170.offset", and
  // a bare "170" gives ".170.offset".
  const auto slash = data_path.rfind('/');
  const std::size_t at = slash == std::string::npos ? 0 : slash + 1;
  return data_path.substr(0, at) + "." + data_path.substr(at) + ".offset";
}

int64_t ReadProgress(const std::string& data_path) {
  const common::file::UniqueFd fd(
      ::open(ProgressPath(data_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return 0;
  char buf[32];
  const auto n = common::file::ReadAll(fd.get(), buf, sizeof buf);
  if (!n || *n == 0) return 0;
  int64_t offset = 0;
  // Parsing stops at the line feed, and the leading zeros that Write pads with do not change the
  // number.
  const auto res = std::from_chars(buf, buf + *n, offset);
  if (res.ec != std::errc() || offset < 0) return 0;
  return offset;
}

bool WriteProgress(const std::string& data_path, int64_t offset) { return ProgressRecord(data_path).Write(offset); }

bool ProgressRecord::Write(int64_t offset) {
  const std::string path = ProgressPath(data_path_);
  // Opened at the first write, so a file delivered in one short batch needs no side file. After a
  // failed open the descriptor stays invalid and the next call tries again.
  if (!fd_.valid()) fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDataFileMode));
  // Fixed width, so a record never leaves digits of a longer one behind.
  char text[24];
  // 20 digits and the line feed make 21 bytes, which fits the buffer with the terminating zero;
  // the largest int64 has 19 digits.
  const int n = std::snprintf(text, sizeof text, "%020lld\n", static_cast<long long>(offset));
  if (!fd_.valid() || ::pwrite(fd_.get(), text, static_cast<std::size_t>(n), 0) != n) {
    log::ERRORF("[cache][ReadThroughBuff] record progress: %s\n", OpError("write", path, errno));
    return false;
  }
  return true;
}

void RemoveProgress(const std::string& data_path) { ::unlink(ProgressPath(data_path).c_str()); }

}  // namespace agent::cache
