/*
 * Reads the children of a service node from ZooKeeper, leaves out those whose data cannot be read,
 * decoded or accepted by UsableNameNode, and stores the rest in the name container as one batch.
 * FetchZkName also leaves a detached task holding the watch's event channel; when the event
 * arrives, that task calls FetchZkName again, so a watched name is followed by a chain of threads,
 * each starting the next. FetchZkListName does the read alone and starts no task. An error return
 * comes before the batch is stored, so the short name's previous list stays in place.
 */
#include "corvane/nameservice/fetch.h"

#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/base/thread_name.h"
#include "corvane/log/log.h"
#include "corvane/nameservice/record_check.h"
#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"

namespace corvane::nameservice {
namespace {

namespace zk = corvane::zookeeper;

// Parallel lists: records[i] was read from paths[i], so both are appended together. If children a,
// b and c are listed and b does not decode, the full paths of a and c sit at 0 and 1, next to
// their records.
struct Kept {
  std::vector<std::string> paths;
  std::vector<NameNodeContent> records;
};

// Waits for the one event of the watch, then fetches again; the new fetch
// sets the next watch and starts the next task.
// The next fetch runs on this task's own thread, so a failure to start a thread
// must not escape as an exception: the chain ends and the periodic refresh
// keeps the short name current.
void StartWatchTask(zk::ZkTarget target, std::string short_name, std::string service_path,
                    std::shared_ptr<zk::EventChan> events) {
  try {
    // The thread is detached and outlives this call, so it owns all it uses. short_name is copied,
    // not moved, because the catch block still logs it.
    std::thread([target = std::move(target), short_name, service_path = std::move(service_path),
                 events = std::move(events)] {
      common::SetThreadName("ns-watch");
      auto event = events->Receive();
      // Without an event the chain ends here: nothing is fetched and no new watch is set.
      if (!event) return;
      log::INFO("cat watcher", event->String());
      // Both log their own failures; the periodic refresh retries.
      if (event->WatchDroppedWhileDisconnected()) (void)zk::reConnect(target);
      (void)FetchZkName(target, short_name, service_path);
    }).detach();
  } catch (const std::system_error& e) {
    log::ERRORF("[name_container] watch task for %s not started: %s", short_name.c_str(), e.what());
  }
}

}  // namespace

common::Result<NameNodeContent> ParseNameNode(const std::string& data) {
  skywatch3::NameNodeContent message;
  // The partial parse accepts a message that lacks required fields, so broken bytes and missing
  // fields give two different errors, the second naming the fields.
  if (!message.ParsePartialFromString(data)) return common::Status::Error("cannot decode NameNodeContent record");
  if (!message.IsInitialized()) {
    return common::Status::Error("NameNodeContent record lacks required fields: " +
                                 message.InitializationErrorString());
  }
  return NameNodeContent{message.ip(), message.port(), message.reserved()};
}

common::Status FetchZkName(const zk::ZkTarget& target, const std::string& short_name, const std::string& service_path) {
  zk::ZkConn conn;
  if (auto got = zk::GetZkInstance(target); got) {
    conn = std::move(got).value();
  } else {
    log::ERRORF("get zk instance fail:%s", got.error().c_str());
    // Only ErrConnect leads to reConnect; another error goes back to the caller, and no watch task
    // is started.
    if (got.error() != zk::ErrConnect) return common::Status::Error(got.error());
    conn = std::move(zk::reConnect(target)).value();
  }

  auto watch = conn.GetChildrenWatcher(service_path);
  if (!watch) {
    log::ERRORF("get children %s instance fail:%s", service_path.c_str(), watch.error().c_str());
    // A connection found closed is replaced and the listing tried once more; a second failure is
    // returned. The children and the events used below then both come from the new connection.
    if (!zk::IsConnectionClosed(watch.error())) return common::Status::Error(watch.error());
    conn = std::move(zk::reConnect(target)).value();
    watch = conn.GetChildrenWatcher(service_path);
    if (!watch) return common::Status::Error(watch.error());
  }

  Kept kept;
  for (const auto& child : watch->children) {
    const std::string full = service_path + "/" + child;
    auto data = conn.GetNode(full);
    if (!data) {
      log::ERRORF("get child data fail:%s", data.error().c_str());
      continue;
    }
    auto record = ParseNameNode(*data);
    if (!record) {
      log::ERRORF("parse name node[%s]'s content fail:%s", full.c_str(), record.error().c_str());
      continue;
    }
    if (!UsableNameNode(full, *record)) continue;
    kept.paths.push_back(full);
    kept.records.push_back(std::move(record).value());
  }
  SetNameBatch(short_name, kept.paths, kept.records);
  // Started after the batch is stored, so the list that the next fetch of this chain writes cannot
  // be overwritten by this older one.
  StartWatchTask(target, short_name, service_path, std::move(watch->events));
  return common::Status();
}

common::Status FetchZkListName(const zk::ZkTarget& target, const std::string& short_name,
                               const std::string& service_path) {
  auto got = zk::GetZkInstance(target);
  if (!got) {
    log::ERRORF("[name_container][FetchZkName] get zk instance error, connStr=%s", target.servers.c_str());
    return common::Status::Error(got.error());
  }
  const zk::ZkConn& conn = *got;
  // A listing without a watch, so later changes to the children are seen only when this function
  // is called again.
  auto children = conn.ListChildren(service_path);
  if (!children) {
    log::ERRORF("[name_container][FetchZkName] get children %s instance error=%s", service_path.c_str(),
                children.error().c_str());
    return common::Status::Error(children.error());
  }
  Kept kept;
  for (const auto& child : *children) {
    const std::string full = service_path + "/" + child;
    auto data = conn.GetNode(full);
    if (!data) {
      log::ERRORF("[name_container][FetchZkName] get child data error, fullNode=%s, err=%s", full.c_str(),
                  data.error().c_str());
      continue;
    }
    auto record = ParseNameNode(*data);
    if (!record) {
      log::ERRORF("[name_container][FetchZkName] parse name node content error, fullNode=%s, err=%s", full.c_str(),
                  record.error().c_str());
      continue;
    }
    if (!UsableNameNode(full, *record)) continue;
    kept.paths.push_back(full);
    kept.records.push_back(std::move(record).value());
  }
  SetNameBatch(short_name, kept.paths, kept.records);
  return common::Status();
}

}  // namespace corvane::nameservice
