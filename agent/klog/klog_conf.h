// Kernel-log rules supplied by the heartbeat tier: the process-wide rule list
// and the flag that tells the follower the list has been loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

namespace skywatch3 {
class KernelLogConfResponse;
}

namespace agent::klog {

struct KlogConf {
  int64_t Id = 0;
  std::string Name;  // the rule's expression; also the key recorded on a match
  std::string Content;
  std::string ShortName;  // tag-safe: ',', '=', spaces and control characters become '_' on loading
};

struct KlogConfCache {
  std::shared_mutex mu;
  std::vector<KlogConf> items;
  // Raised with every replacement of `items`, so the compiled rules know when
  // to compile again.
  uint64_t generation = 0;
};

KlogConfCache& KlogConfPointer();

// Set once the first rule answer has been applied; polled by the follower.
extern std::atomic<bool> KlogConfInited;

// Replaces the rule list with the answer's entries, in order, and returns
// their count. An answer without entries leaves the list as it is. A
// ShortName that had to be made tag-safe gets one WARN line here.
int UpdateKlogConfCache(const skywatch3::KernelLogConfResponse& response);

// Replaces the rule list with `items` (an empty list too), ShortNames made
// tag-safe as above.
void SetKlogConfItems(std::vector<KlogConf> items);

// Copy of the current rule list.
std::vector<KlogConf> GetItems();

}  // namespace agent::klog
