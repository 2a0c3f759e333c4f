/*
 * Takes a CPU profile by loading the gperftools profiler on first use, letting it write to a
 * temporary file while the calling thread sleeps, then returning the file's bytes. One
 * process-wide flag backs the slot, and TakeCpuProfile does not check it, so the caller must
 * acquire the slot first and release it afterwards.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "agent/http/inspect/profiler.h"
#include "common/file/file.h"
#include "common/file/unique_fd.h"

namespace agent::http {
namespace {

std::atomic<bool> profile_taken{false};

struct ProfilerLib {
  int (*start)(const char*) = nullptr;
  void (*stop)() = nullptr;
  std::string error;
};

// The static is filled once, even under concurrent first calls. A failed load is kept as well:
// installing the library later helps only after a restart.
const ProfilerLib& Lib() {
  static const ProfilerLib lib = [] {
    ProfilerLib l;
    void* h = dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      const char* why = dlerror();
      l.error = std::string("CPU profiles need libprofiler.so.0 (Debian package libgoogle-perftools4): ") +
                (why ? why : "not found");
      return l;
    }
    l.start = reinterpret_cast<int (*)(const char*)>(dlsym(h, "ProfilerStart"));
    l.stop = reinterpret_cast<void (*)()>(dlsym(h, "ProfilerStop"));
    if (l.start == nullptr || l.stop == nullptr) l.error = "libprofiler.so.0 lacks ProfilerStart/ProfilerStop";
    return l;
  }();
  return lib;
}

// The file is removed before the read is checked, so a failed read leaves nothing behind.
common::Result<std::string> ReadAndRemove(const std::string& path) {
  auto out = common::file::ToString(path);
  unlink(path.c_str());
  if (!out) return common::Result<std::string>::Error("reading the profile: " + out.error());
  return out;
}

}  // namespace

bool CpuProfileSlot::TryAcquire() {
  bool expected = false;
  // Compare and set are one atomic step, so of two simultaneous callers just one sees false and
  // wins.
  return profile_taken.compare_exchange_strong(expected, true);
}

void CpuProfileSlot::Release() { profile_taken.store(false); }

common::Result<std::string> TakeCpuProfile(std::chrono::seconds length) {
  const ProfilerLib& lib = Lib();
  if (!lib.error.empty()) return common::Result<std::string>::Error(lib.error);
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkstemp then replaces the XXXXXX in place, so path holds the
  // real name.
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/skywatch3-cpu-XXXXXX";
  // Only the name is wanted: the profiler writes through a descriptor of its own.
  if (const common::file::UniqueFd file(mkstemp(path.data())); !file.valid()) {
    return common::Result<std::string>::Error("profile file: " + std::string(std::strerror(errno)));
  }
  // ProfilerStart returns 0 on failure; the file mkstemp created must then be removed here.
  if (lib.start(path.c_str()) == 0) {
    unlink(path.c_str());
    return common::Result<std::string>::Error("the CPU profiler did not start");
  }
  std::this_thread::sleep_for(length);
  lib.stop();
  return ReadAndRemove(path);
}

}  // namespace agent::http
