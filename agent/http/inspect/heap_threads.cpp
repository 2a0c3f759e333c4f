// Heap sample and thread list of the running agent.
#include <dirent.h>
#include <dlfcn.h>
#include <gperftools/malloc_extension.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "agent/http/inspect/profiler.h"
#include "common/file/file.h"

namespace agent::http {

const char* const kHeapSampleHint =
    "heap profiles need the sampling allocator and sampling turned on: start the agent with\n"
    "LD_PRELOAD=libtcmalloc.so.4 TCMALLOC_SAMPLE_PARAMETER=524288 (bytes between samples)\n";

// Both conditions must hold: sampling switched on in the environment and the allocator present in
// the process. Otherwise the caller gets nothing and can show kHeapSampleHint.
std::optional<std::string> HeapSample() {
  const char* sampling = std::getenv("TCMALLOC_SAMPLE_PARAMETER");
  // atol yields 0 for text that is not a number, so "off", "0" and a negative value all count as
  // sampling turned off.
  if (sampling == nullptr || std::atol(sampling) <= 0) return std::nullopt;
  // Present only when the allocator was preloaded; the agent does not link it.
  using Instance = MallocExtension* (*)();
  // This is the mangled name of MallocExtension::instance(). Looking it up by name among the
  // loaded objects avoids a link dependency, and dlsym loads nothing itself.
  auto instance = reinterpret_cast<Instance>(dlsym(RTLD_DEFAULT, "_ZN15MallocExtension8instanceEv"));
  if (instance == nullptr) return std::nullopt;
  std::string out;
  instance()->GetHeapSample(&out);
  return out;
}

namespace {

// Text without a newline is returned whole, since substr accepts npos as the length. An unreadable
// file gives an empty string, which ThreadList takes to mean that the thread is gone.
std::string FirstLine(const std::string& path) {
  auto text = common::file::ToString(path);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

// The state letter of /proc/.../stat: after the last ')' of the name.
char StateOf(const std::string& stat) {
  // A thread name may itself contain ')'. In "7 (a) b) S 1" the last one is at index 7, so the
  // state is at index 9: 'S'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

const char* StateName(char s) {
  switch (s) {
    case 'R':
      return "running";
    case 'S':
      return "sleeping";
    case 'D':
      return "disk sleep";
    case 'T':
      return "stopped";
    case 't':
      return "tracing stop";
    case 'Z':
      return "zombie";
    default:
      return "unknown";
  }
}

}  // namespace

std::string ThreadList() {
  std::vector<long> tids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(dir)) {
      char* end = nullptr;
      const long tid = std::strtol(e->d_name, &end, 10);
      // Accepts only names that are numbers to the end, which drops "." and "..".
      if (end != e->d_name && *end == '\0') tids.push_back(tid);
    }
    closedir(dir);
  }
  // readdir promises no order; sorting keeps successive listings comparable.
  std::sort(tids.begin(), tids.end());
  std::string lines;
  size_t count = 0;
  for (const long tid : tids) {
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    const std::string stat = FirstLine(base + "/stat");
    if (stat.empty()) continue;  // ended since the listing
    const char state = StateOf(stat);
    lines += "thread " + std::to_string(tid) + " [" + FirstLine(base + "/comm") + "] " + state + " (" +
             StateName(state) + ")\n";
    // Counted here rather than taken from tids, so the header matches the lines printed when
    // threads end meanwhile.
    ++count;
  }
  return "threads: " + std::to_string(count) + "\n\n" + lines;
}

}  // namespace agent::http
