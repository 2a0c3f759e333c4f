// In-memory cache of the servers registered in the name service: short name
// ("transferns") -> the full node paths listed under its service node, and the
// record of every node ever read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/base/result.h"

namespace corvane::nameservice {

// The data of one server's node: where the server listens.
struct NameNodeContent {
  std::string ip;
  uint32_t port = 0;
  std::string reserved;
};

struct Instance {
  std::string ip;
  uint32_t port = 0;
};

class NameContainer {
 public:
  // Replaces the short name's list whole; records are stored under their paths.
  // A fetch that kept no child leaves an empty list.
  void SetNameBatch(const std::string& short_name, const std::vector<std::string>& paths,
                    const std::vector<NameNodeContent>& records);
  // One server chosen at random from the short name's list.
  common::Result<Instance> GetName(const std::string& short_name) const;
  // Copies of every server's record, in list order.
  common::Result<std::vector<NameNodeContent>> GetNameBatch(const std::string& short_name) const;
  // Readable dump for the debug lines.
  std::string String() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, NameNodeContent> MapNNC;
  std::map<std::string, std::vector<std::string>> MapNameValues;
};

// The process-wide container.
NameContainer& nameContainer();

// One random server of the short name; nothing (after an error line) when the
// container has none.
std::optional<Instance> GetInstance(const std::string& short_name);
common::Result<std::vector<NameNodeContent>> GetAllInstance(const std::string& short_name);
void SetNameBatch(const std::string& short_name, const std::vector<std::string>& paths,
                  const std::vector<NameNodeContent>& records);

// Called with a short name after its list was replaced (a fetch or a watch
// event), outside the container's lock.
using NamesListener = std::function<void(const std::string& short_name)>;
uint64_t AddNamesListener(NamesListener listener);
void RemoveNamesListener(uint64_t id);

}  // namespace corvane::nameservice
