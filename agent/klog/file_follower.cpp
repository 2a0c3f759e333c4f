#include "agent/klog/file_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/file/fd_io.h"
#include "common/file/unique_fd.h"
#include "corvane/log/log.h"

namespace agent::klog {
namespace {

using common::file::UniqueFd;

class Follower {
 public:
  Follower(std::string path, const LineFn& on_line) : path_(std::move(path)), on_line_(on_line) {
    const std::filesystem::path p(path_);
    dir_ = p.parent_path().empty() ? "." : p.parent_path().string();
    base_ = p.filename().string();
  }

  common::Status Setup() {
    inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.valid()) return common::Status::Error(std::string("inotify_init1: ") + std::strerror(errno));
    wake_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_.valid()) return common::Status::Error(std::string("eventfd: ") + std::strerror(errno));
    // The directory tells when the name points to a new file; the file's own
    // watch (set when it is opened) tells when it grows or is truncated.
    if (::inotify_add_watch(inotify_.get(), dir_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
      return common::Status::Error("watch " + dir_ + ": " + std::strerror(errno));
    }
    return {};
  }

  void Run(std::stop_token st) {
    std::stop_callback wake_on_stop(st, [this] {
      const uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    });
    Sync();
    alignas(inotify_event) char events[8192];
    while (!st.stop_requested()) {
      pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        corvane::log::ERRORF("[sys][FollowFile] poll %s: %s", path_, std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      bool relevant = false;
      // The queue does not block: what it holds now, whole events only.
      for (;;) {
        const ssize_t n = ::read(inotify_.get(), events, sizeof events);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(events + off);
          // Directory events name the entry; only ours matters.
          if (ev->wd != file_wd_ || (ev->mask & IN_Q_OVERFLOW)) {
            relevant |= (ev->mask & IN_Q_OVERFLOW) || (ev->len > 0 && base_ == ev->name);
          } else {
            relevant = true;
          }
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      if (relevant) Sync();
    }
  }

 private:
  // Reads what is new in the open file, then switches to the file the name
  // now points to when that is another one.
  void Sync() {
    Drain();
    struct stat by_name {};
    if (::stat(path_.c_str(), &by_name) == 0 && S_ISREG(by_name.st_mode) &&
        (!file_.valid() || by_name.st_dev != dev_ || by_name.st_ino != ino_)) {
      Reopen();
      return;
    }
    struct stat open_file {};
    if (file_.valid() && ::fstat(file_.get(), &open_file) == 0 && open_file.st_size < offset_) {
      FlushPartial();
      ::lseek(file_.get(), 0, SEEK_SET);
      offset_ = 0;
      Drain();
    }
  }

  void Reopen() {
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;  // gone again; the next creation event brings it back
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return;
    FlushPartial();  // the old file's last line needs no line end to be complete
    if (file_wd_ >= 0) ::inotify_rm_watch(inotify_.get(), file_wd_);
    file_ = std::move(fd);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    offset_ = 0;
    // Watch the opened file itself, not whatever the name points to by now.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    file_wd_ = ::inotify_add_watch(inotify_.get(), self.c_str(), IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    if (file_wd_ < 0) file_wd_ = ::inotify_add_watch(inotify_.get(), path_.c_str(), IN_MODIFY | IN_ATTRIB);
    Drain();
  }

  void Drain() {
    if (!file_.valid()) return;
    for (;;) {
      const auto n = common::file::ReadSome(file_.get(), buf_, sizeof buf_);
      if (!n || *n == 0) return;
      offset_ += static_cast<off_t>(*n);
      Feed(std::string_view(buf_, *n));
    }
  }

  void Feed(std::string_view data) {
    while (!data.empty()) {
      const size_t nl = data.find('\n');
      const std::string_view piece = data.substr(0, nl);
      if (nl != std::string_view::npos && partial_.empty() && !dropping_) {
        on_line_(piece);  // the common case: a whole line inside the buffer
      } else if (!dropping_) {
        if (partial_.size() + piece.size() > kMaxFollowLine) {
          corvane::log::WARNF("[sys][FollowFile] line longer than %d bytes in %s dropped", kMaxFollowLine, path_);
          partial_.clear();
          partial_.shrink_to_fit();
          dropping_ = true;
        } else {
          partial_.append(piece);
          if (nl != std::string_view::npos) {
            on_line_(partial_);
            partial_.clear();
          }
        }
      }
      if (nl == std::string_view::npos) return;
      dropping_ = false;
      data.remove_prefix(nl + 1);
    }
  }

  void FlushPartial() {
    if (!partial_.empty() && !dropping_) on_line_(partial_);
    partial_.clear();
    dropping_ = false;
  }

  std::string path_, dir_, base_;
  const LineFn& on_line_;
  UniqueFd inotify_, wake_, file_;
  int file_wd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t offset_ = 0;
  std::string partial_;
  bool dropping_ = false;
  char buf_[65536];
};

}  // namespace

common::Status FollowFile(const std::string& path, std::stop_token st, const LineFn& on_line) {
  auto follower = std::make_unique<Follower>(path, on_line);
  if (auto s = follower->Setup(); !s) return s;
  follower->Run(st);
  return {};
}

}  // namespace agent::klog
