/*
 * Brings the script a plugin is about to run to the expected checksum, fetching it when it is
 * missing or differs. checkScript opens the path once and judges that descriptor; it then either
 * sets the mode or calls downloadScript, which streams the body into a temporary file, and
 * VerifyAndPlace, which hashes that file and renames it over the path. Whoever holds the temporary
 * path must dispose of the file: downloadScript unlinks it when it fails, VerifyAndPlace on a
 * mismatch or a failed rename. The set of refused paths is the state kept between calls.
 */
#include "agent/plugins/script_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "agent/config/config.h"
#include "common/base/md5.h"
#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"
#include "common/net/http_client.h"
#include "corvane/log/log.h"

namespace agent::plugins {
namespace {

namespace log = corvane::log;

std::string ErrnoText(int err) { return std::strerror(err); }

// Hashes in 64 KiB pieces from the descriptor's current offset to the end of the file, so the
// caller must pass one that has not been read from yet.
common::Result<std::string> Md5Fd(int fd) {
  common::Md5 md5;
  std::vector<char> buf(1 << 16);
  while (true) {
    const auto got = common::file::ReadSome(fd, buf.data(), buf.size());
    if (!got) return common::Status::Error("read: " + got.error());
    if (*got == 0) break;
    md5.Update(std::string_view(buf.data(), *got));
  }
  return md5.HexFinal();
}

// Body sink of a download: the temporary file, with the size cap.
struct BodySink {
  explicit BodySink(int out) : fd(out) {}

  // Borrowed: the UniqueFd in downloadScript closes it.
  int fd;
  size_t written = 0;
  bool too_large = false;
  std::string write_error;

  // False aborts the transfer.
  bool Write(const char* data, size_t n) {
    // Tested before writing, so the file never grows past the cap of 16777216 bytes: with 16777000
    // written, a piece of 216 is taken and one of 217 is refused whole.
    if (written + n > kMaxScriptBytes) {
      too_large = true;
      return false;
    }
    if (auto st = common::file::WriteAll(fd, std::string_view(data, n)); !st) {
      write_error = st.error();
      return false;
    }
    written += n;
    return true;
  }
};

// The downloaded file `tmp` goes to `path` only when its checksum is `md5`.
common::Status VerifyAndPlace(const std::string& tmp, const std::string& path, const std::string& md5) {
  auto got = FileMd5(tmp);
  // A file that cannot be read is treated like a mismatch, with the read error standing in for the
  // sum in the messages.
  if (!got || *got != md5) {
    const std::string sum = got ? *got : got.error();
    ::unlink(tmp.c_str());
    log::WARNF("[plugins][checkScript] downloaded script %s md5sum %s does not match checksum %s", path, sum, md5);
    return common::Status::Error("downloaded script md5sum " + sum + " does not match checksum " + md5);
  }
  ::chmod(tmp.c_str(), 0755);
  // The rename swaps the script in one step, so a reader of the path finds the old file or the new
  // one, never a mixture. mkostemp creates files with mode 0600, which is why chmod comes before
  // it.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const std::string err = ErrnoText(errno);
    ::unlink(tmp.c_str());
    log::WARNF("[plugins][checkScript] move downloaded script to %s failed:%s", path, err);
    return common::Status::Error(err);
  }
  return {};
}

// Remembers the paths refused so far, so each gets one WARN however often
// its plugin ticks; `refused` false forgets the path again. True when the
// refusal is new.
bool RefusalNoted(const std::string& path, bool refused) {
  static std::mutex mu;
  // Never freed, so plugin threads still running while the process exits do not meet a destroyed
  // set.
  static auto* paths = new std::set<std::string>();
  std::lock_guard lk(mu);
  if (!refused) {
    paths->erase(path);
    return false;
  }
  return paths->insert(path).second;
}

}  // namespace

common::Result<std::string> FileMd5(const std::string& path) {
  const common::file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return common::Status::Error("open " + path + ": " + ErrnoText(errno));
  return Md5Fd(fd.get());
}

common::Result<std::string> downloadScript(const std::string& prefix, const std::string& dir, const std::string& name) {
  const std::string address = prefix + name;
  const std::string shown = common::net::UrlForLog(address);
  log::INFOF("[plugins][downloadScript] download script %s from %s", name, common::net::UrlForLog(prefix));
  const std::string file = dir + name;

  // Beside the script, so the final rename stays on one file system.
  const auto slash = file.rfind('/');
  // With dir "/p/" and name "a.sh" this gives "/p/.a.sh.download.XXXXXX"; mkostemp replaces the
  // X's, so simultaneous downloads of one script get separate files.
  std::string tmpl = (slash == std::string::npos ? std::string() : file.substr(0, slash + 1)) + "." +
                     file.substr(slash == std::string::npos ? 0 : slash + 1) + ".download.XXXXXX";
  // mkostemp writes the chosen name into its argument, which must therefore be a writable,
  // NUL-terminated buffer.
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  const common::file::UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd.valid()) {
    const std::string err = ErrnoText(errno);
    log::WARNF("[plugins][downloadScript] create script %s failed:%s", name, err);
    return common::Status::Error(err);
  }
  const std::string tmp_path(tmp.data());
  auto fail = [&](std::string err) -> common::Result<std::string> {
    ::unlink(tmp_path.c_str());
    return common::Status::Error(std::move(err));
  };

  BodySink sink(fd.get());
  const auto got = common::net::HttpGet(
      address, std::chrono::seconds(5), true, [&sink](const char* data, size_t n) { return sink.Write(data, n); },
      config::Config()->plugin.ca_file);

  // A Write that returns false also cuts the transfer short, so the sink's own reasons are tested
  // before the result's fields, to report the actual cause.
  if (!sink.write_error.empty()) {
    log::WARNF("[plugins][downloadScript] write script %s failed:%s", name, sink.write_error);
    return fail(sink.write_error);
  }
  if (sink.too_large) {
    const std::string err = "body larger than " + std::to_string(kMaxScriptBytes) + " bytes";
    log::WARNF("[plugins][downloadScript] http server:%s ,error:%s ", shown, err);
    return fail(err);
  }
  if (got.untrusted) {
    log::ERRORF("[plugins][downloadScript] refuse script server %s: %s", shown, got.error);
    return fail(got.error);
  }
  if (!got.done) {
    log::WARNF("[plugins][downloadScript] http server:%s ,error:%s ", shown, got.error);
    return fail(got.error);
  }
  if (got.status != 200) {
    log::WARNF("[plugins][downloadScript] download script %s from %s failed", name, shown);
    return fail("download script failed");
  }
  // Flushed before VerifyAndPlace renames the file; otherwise a crash could leave the script's
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) {
    const std::string err = ErrnoText(errno);
    log::WARNF("[plugins][downloadScript] write script %s failed:%s", name, err);
    return fail(err);
  }
  // The descriptor closes here but the file stays: the caller now has to rename or unlink it.
  return tmp_path;
}

common::Status checkScript(const std::string& dir, const std::string& name, const std::string& md5, bool* refused) {
  const std::string path = dir + name;
  const std::string prefix = config::Config()->plugin.wget;
  if (refused) *refused = false;
  // A link is not followed and a FIFO does not block the open: only a regular
  // file is checked, made executable and run.
  const common::file::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // Kept at once, since later calls may change errno; 0 means the open succeeded.
  const int open_errno = fd.valid() ? 0 : errno;
  struct stat st {};
  const char* refusal = nullptr;
  // This is how O_NOFOLLOW reports that the last path component is a link.
  if (open_errno == ELOOP) {
    refusal = "a symbolic link";
  } else if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    // fstat describes the file that was opened, whatever the path names by now; a failed fstat is
    // refused too.
    refusal = "not a regular file";
  }
  if (refusal) {
    if (refused) *refused = true;
    if (RefusalNoted(path, true)) {
      log::WARNF("[plugins][checkScript] refuse script %s: %s", path, refusal);
    }
    return common::Status::Error(std::string("script is ") + refusal);
  }
  // Also reached when the script is missing, so removing a refused entry is enough to have a later
  // refusal logged again.
  RefusalNoted(path, false);

  if (open_errno == ENOENT) {
    log::INFOF("[plugins][checkScript] script %s not exists,download it", path);
    auto tmp = downloadScript(prefix, dir, name);
    if (!tmp) {
      log::WARNF("[plugins][checkScript] script %s not exists,download it failed:%s", path, tmp.error());
      return common::Status::Error(tmp.error());
    }
    log::INFOF("[plugins][checkScript] script %s not exists,download it success", path);
    return VerifyAndPlace(*tmp, path, md5);
  }
  // Other open errors, such as a denied permission, are returned without trying a download.
  if (open_errno != 0) {
    const std::string err = ErrnoText(open_errno);
    log::WARN("[plugins][checkScript] open script", name, "failed:", err);
    return common::Status::Error(err);
  }
  auto sum = Md5Fd(fd.get());
  if (!sum) {
    log::WARN("[plugins][checkScript] open script", name, "failed:", sum.error());
    return common::Status::Error(sum.error());
  }
  log::INFOF("[plugins][checkScript] script %s md5sum: %s, checksum: %s\n", name, *sum, md5);
  // The texts are compared exactly, so md5 must be in lower-case hexadecimal.
  if (*sum != md5) {
    log::INFOF("[plugins][checkScript] script %s md5sum is not %s,download it", path, md5);
    auto tmp = downloadScript(prefix, dir, name);
    if (!tmp) {
      log::WARN("[plugins][checkScript] download script", name, "failed:", tmp.error());
      return common::Status::Error(tmp.error());
    }
    log::INFOF("[plugins][checkScript] script %s md5sum error,download it success", path);
    return VerifyAndPlace(*tmp, path, md5);
  }
  ::fchmod(fd.get(), 0755);  // through the checked file itself, never a path
  return {};
}

}  // namespace agent::plugins
