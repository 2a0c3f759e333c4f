/*
 * Walks a table of short names and fetches them one after another on the calling thread, so an
 * entry that waits for a connection holds up those after it. Both functions return nothing:
 * failures show only in the log.
 */
#include "corvane/nameservice/name_service.h"

#include "corvane/log/log.h"
#include "corvane/nameservice/fetch.h"
#include "corvane/nameservice/name_container.h"

namespace corvane::nameservice {

void InitNameService(const zookeeper::ZkTarget& target, const NameTable& table) {
  for (const auto& [short_name, service_path] : table) {
    if (auto st = FetchZkName(target, short_name, service_path); !st) {
      log::ERRORF("[update_names]fetch node name error: %s", st.error().c_str());
    }
  }
  // The level is tested first because String() locks the container and formats its whole content,
  // which would be wasted with debug off.
  if (log::Enabled(log::kDebug)) log::DEBUGF("[update_names]name container info:%s", nameContainer().String().c_str());
}

void InitListNameService(const zookeeper::ZkTarget& target, const NameTable& table) {
  for (const auto& [short_name, service_path] : table) {
    if (auto st = FetchZkListName(target, short_name, service_path); !st) {
      log::ERRORF("[nameservice][updateNames]fetch node name error: %s, zk server: %s, short name: %s",
                  st.error().c_str(), target.servers.c_str(), short_name.c_str());
    }
  }
  if (log::Enabled(log::kDebug)) {
    log::DEBUGF("[nameservice][updateNames] name container info:%s", nameContainer().String().c_str());
  }
}

}  // namespace corvane::nameservice
