/*
 * Reads files whole or by line, trims text and creates directories. ToTrimString rests on
 * ToString, that on ReadFileInto, and that on the ReadAll that appends to a string. The host root
 * is a global without a lock, so set it before other threads build paths. Only HostPath applies
 * it; the functions that open files take their path as given.
 */
#include "common/file/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"

namespace common::file {
namespace {
std::string g_host_root;

std::string ErrnoText(int err) { return std::strerror(err); }
}  // namespace

// HostPath joins by plain appending, so trailing slashes go: "/fix/" with "/proc/stat" gives
// "/fix/proc/stat", and a root of "/" becomes empty.
void SetHostRoot(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  g_host_root = std::move(root);
}

const std::string& HostRoot() { return g_host_root; }

std::string HostPath(std::string_view path) {
  std::string out = g_host_root;
  out.append(path);
  return out;
}

common::Status ReadFileInto(const char* path, std::string& buf, int* err) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (err) *err = errno;
    return common::Status::Error(std::string("open ") + path + ": " + ErrnoText(errno));
  }
  // ReadAll appends, so the old text must go first. A failed open returns before this and leaves
  // `buf` untouched.
  buf.clear();
  if (auto st = ReadAll(fd.get(), buf); !st) {
    if (err) *err = errno;
    return common::Status::Error(std::string("read ") + path + ": " + st.error());
  }
  return {};
}

common::Result<std::string> ToString(const std::string& path) {
  std::string out;
  if (auto st = ReadFileInto(path.c_str(), out); !st) return common::Failure(st.error());
  return out;
}

std::string_view TrimWhite(std::string_view s) {
  const char* ws = " \t\n\r\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string_view TrimSpaces(std::string_view s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

common::Result<std::string> ToTrimString(const std::string& path) {
  auto r = ToString(path);
  if (!r) return r;
  return std::string(TrimWhite(*r));
}

bool IsExist(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno == EEXIST;
}

common::Status EnsureDir(const std::string& path) {
  // Not open to every local user: the agent's logs, resend data and plugins
  // live under these directories.
  constexpr mode_t kDirMode = 0750;
  auto is_dir = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  auto fail = [&path](int err) { return common::Status::Error("mkdir " + path + ": " + ErrnoText(err)); };
  if (path.empty()) return fail(ENOENT);
  // Each pass creates one longer prefix: "/a/b" gives "/a", then "/a/b". The search starts at
  // index 1, which skips the leading slash.
  std::size_t end = 0;
  do {
    end = path.find('/', end + 1);
    const std::string part = path.substr(0, end);
    // A prefix ending in a slash comes from a doubled or trailing slash and names nothing new.
    // `continue` still tests the loop condition, so the last prefix ends the loop.
    if (part.back() == '/' || ::mkdir(part.c_str(), kDirMode) == 0) continue;
    // Kept because the stat in is_dir may overwrite errno.
    const int err = errno;
    // Tested before the error number, since mkdir can refuse an existing directory with an error
    // other than EEXIST.
    if (is_dir(part)) continue;
    // A parent that is no directory fails at the next step, with that error.
    if (err == EEXIST && end != std::string::npos) continue;
    return fail(err);
  } while (end != std::string::npos);
  return {};
}

// "a\r\n\nb" yields "a", "" and "b"; a final line feed adds no empty line. The views point into
// the caller's text, which must outlive them.
bool LineReader::ReadLine(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  auto nl = text_.find('\n', pos_);
  std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
  line = text_.substr(pos_, end - pos_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
  return true;
}

// The line is gathered in `line` across refills, so it may exceed the 4096-byte buffer, and a
// carriage return read in an earlier piece than its line feed is still removed.
common::Result<bool> FileLineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    auto nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.append(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.append(buf_, pos_, std::string::npos);
    buf_.clear();
    pos_ = 0;
    if (eof_) {
      // A last line without a line feed is returned once; the next call gathers nothing and
      // reports the end.
      if (line.empty()) return false;
      if (line.back() == '\r') line.pop_back();
      return true;
    }
    buf_.resize(4096);
    const auto n = ReadSome(fd_, buf_.data(), buf_.size());
    if (!n) {
      // Otherwise the next call would take the zero bytes from resize for text.
      buf_.clear();
      return common::Failure(n.error());
    }
    buf_.resize(*n);
    if (*n == 0) eof_ = true;
  }
}

}  // namespace common::file
