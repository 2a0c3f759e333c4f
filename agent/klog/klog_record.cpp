/*
 * Keeps a single decimal number in a file, with readOrWriteData choosing between reading it back
 * and replacing it. Either way a success returns the number itself, and failures come back as an
 * error text. No state is held in memory between calls.
 */
#include "agent/klog/klog_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/file/fd_io.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::klog {
namespace {

common::Result<int64_t> ReadRecord(const std::string& path) {
  auto text = common::file::ToString(path);
  if (!text || text->empty()) {
    const std::string err = text ? "empty file" : text.error();
    corvane::log::ERRORF("[sys][readOrWriteData] Read record file failed or empty file,error: %s\n", err);
    return common::Failure(err);
  }
  // Without a space, find gives npos and the whole text is taken as the number.
  const std::string_view digits = std::string_view(*text).substr(0, text->find(' '));
  // Signed decimal, an optional '+' as well; nothing else may follow.
  std::string_view number = digits;
  // from_chars accepts a leading '-' but not a '+', so the plus is removed by hand.
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The sign test stops "+-5", which would pass as -5 once its plus is gone. An empty number is
  // tested first, so digits[0] is read only when it exists. Out-of-range values fail through ec,
  // and "12x" through the end pointer.
  if (number.empty() || (number[0] == '-' && digits[0] == '+') || ec != std::errc() ||
      end != number.data() + number.size()) {
    const std::string err = "parsing \"" + std::string(digits) + "\": invalid syntax";
    corvane::log::ERRORF("[sys][readOrWriteData] time string(byte[]) to int64 failed,error: %s\n", err);
    return common::Failure(err);
  }
  return value;
}

common::Result<int64_t> WriteRecord(int64_t value, const std::string& path) {
  // Truncated so that a shorter number leaves no digits of the longer one.
  common::file::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return common::Result<int64_t>::Error("open " + path + ": " + std::strerror(errno));
  if (auto st = common::file::WriteAll(fd.get(), std::to_string(value)); !st) {
    const std::string err = "write " + path + ": " + st.error();
    corvane::log::ERRORF("[sys][WriteDataToFile]Write data to file failed,error: %s\n", err);
    return common::Failure(err);
  }
  return value;
}

}  // namespace

// `value` is used only by option 1; a read ignores it.
common::Result<int64_t> readOrWriteData(int64_t value, int option, const std::string& path) {
  switch (option) {
    case 0:
      return ReadRecord(path);
    case 1:
      return WriteRecord(value, path);
    default:
      return common::Result<int64_t>::Error("bad option");
  }
}

}  // namespace agent::klog
