/*
 * Keeps two maps under one shared mutex: short name to node paths, and node path to record. A
 * lookup goes through the first map to a path and through the second to its record, while a batch
 * takes the lock exclusively, so readers see a list either before or after its replacement. The
 * free functions work on one process-wide container, and the free SetNameBatch also tells the
 * registered listeners, which the member function does not.
 */
#include "corvane/nameservice/name_container.h"

#include <mutex>

#include "common/base/random.h"
#include "corvane/log/log.h"

namespace corvane::nameservice {

void NameContainer::SetNameBatch(const std::string& short_name, const std::vector<std::string>& paths,
                                 const std::vector<NameNodeContent>& records) {
  std::unique_lock lock(mu_);
  // Creates the entry if it is new, so even an empty batch makes the name known: GetName then
  // fails with "shortname length to zk node empty", not "shortname to zk node empty".
  auto& list = MapNameValues[short_name];
  list.clear();
  if (paths.empty() || records.empty()) return;
  // With lists of unequal length the surplus is ignored: 3 paths and 2 records store 2 servers.
  const std::size_t n = std::min(paths.size(), records.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Overwrites the record of a path stored earlier. Records are keyed by path alone, so short
    // names that list the same path share one record.
    MapNNC[paths[i]] = records[i];
    list.push_back(paths[i]);
  }
}

common::Result<Instance> NameContainer::GetName(const std::string& short_name) const {
  std::shared_lock lock(mu_);
  const auto it = MapNameValues.find(short_name);
  if (it == MapNameValues.end()) return common::Status::Error("shortname to zk node empty");
  const auto& list = it->second;
  if (list.empty()) return common::Status::Error("shortname length to zk node empty");
  const auto& path = list[static_cast<std::size_t>(common::RandInt(static_cast<int64_t>(list.size())))];
  if (path.empty()) {
    log::ERRORF("[name_container]no full name for short name %s", short_name.c_str());
    return common::Status::Error("no full name");
  }
  const auto rec = MapNNC.find(path);
  if (rec == MapNNC.end()) {
    log::ERRORF("[name_container]no name node content for full name %s", path.c_str());
    return common::Status::Error("no name node");
  }
  return Instance{rec->second.ip, rec->second.port};
}

common::Result<std::vector<NameNodeContent>> NameContainer::GetNameBatch(const std::string& short_name) const {
  std::shared_lock lock(mu_);
  const auto it = MapNameValues.find(short_name);
  if (it == MapNameValues.end()) return common::Status::Error("shortname to zk node empty");
  if (it->second.empty()) return common::Status::Error("shortname length to zk node empty");
  std::vector<NameNodeContent> out;
  out.reserve(it->second.size());
  for (const auto& path : it->second) {
    const auto rec = MapNNC.find(path);
    // A path without a record still gets an entry, with an empty ip and port 0, so the result
    // stays as long as the list and in its order.
    out.push_back(rec == MapNNC.end() ? NameNodeContent{} : rec->second);
  }
  return out;
}

std::string NameContainer::String() const {
  std::shared_lock lock(mu_);
  std::string out = "{";
  for (const auto& [name, paths] : MapNameValues) {
    if (out.size() > 1) out += ", ";
    out += name + ": [";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i) out += ", ";
      const auto rec = MapNNC.find(paths[i]);
      out += paths[i] + "=";
      if (rec != MapNNC.end()) out += rec->second.ip + ":" + std::to_string(rec->second.port);
    }
    out += "]";
  }
  return out + "}";
}

NameContainer& nameContainer() {
  // Never destroyed: the refresh and watch tasks run until the process ends
  // and may be reading it while exit runs the static destructors.
  static auto& container = *new NameContainer();
  return container;
}

std::optional<Instance> GetInstance(const std::string& short_name) {
  auto got = nameContainer().GetName(short_name);
  if (!got) {
    log::ERRORF("%s", got.error().c_str());
    return std::nullopt;
  }
  return std::move(got).value();
}

common::Result<std::vector<NameNodeContent>> GetAllInstance(const std::string& short_name) {
  return nameContainer().GetNameBatch(short_name);
}

namespace {
std::mutex g_listeners_mu;
uint64_t g_next_listener = 1;
// Allocated once and not destroyed, so tasks still running at exit can go through it. Callers hold
// g_listeners_mu.
std::map<uint64_t, NamesListener>& Listeners() {
  static auto* listeners = new std::map<uint64_t, NamesListener>();
  return *listeners;
}
}  // namespace

uint64_t AddNamesListener(NamesListener listener) {
  std::lock_guard lk(g_listeners_mu);
  // Ids count up from 1 and are not reused, so removing an id a second time erases nothing.
  const uint64_t id = g_next_listener++;
  Listeners().emplace(id, std::move(listener));
  return id;
}

void RemoveNamesListener(uint64_t id) {
  std::lock_guard lk(g_listeners_mu);
  Listeners().erase(id);
}

void SetNameBatch(const std::string& short_name, const std::vector<std::string>& paths,
                  const std::vector<NameNodeContent>& records) {
  nameContainer().SetNameBatch(short_name, paths, records);
  // Held while calling: a listener removed after this returns is not called again.
  std::lock_guard lk(g_listeners_mu);
  // Runs in order of registration on the thread that stored the batch. A listener may read the
  // container, whose lock is already released, but must not add or remove listeners:
  // g_listeners_mu is held and not recursive, so that would deadlock.
  for (const auto& [id, listener] : Listeners()) listener(short_name);
}

}  // namespace corvane::nameservice
