/*
 * Holds the watched names and ports as immutable lists behind shared pointers. A setter swaps in a
 * new list, while a collector keeps reading the snapshot it took, which lives until its last
 * holder drops it.
 */
#include "agent/funcs/watch_lists.h"

#include <mutex>

namespace agent::funcs {
namespace {

std::mutex lists_mu;

std::shared_ptr<const ProcessList>& ProcessSlot() {
  static auto* slot = new std::shared_ptr<const ProcessList>(std::make_shared<ProcessList>());
  return *slot;
}

std::shared_ptr<const PortList>& PortSlot() {
  static auto* slot = new std::shared_ptr<const PortList>(std::make_shared<PortList>());
  return *slot;
}

}  // namespace

std::shared_ptr<const ProcessList> Processes() {
  std::lock_guard lock(lists_mu);
  return ProcessSlot();
}

std::shared_ptr<const PortList> Ports() {
  std::lock_guard lock(lists_mu);
  return PortSlot();
}

void SetProcesses(ProcessList names) {
  // Built before locking, so readers wait only for the pointer swap.
  auto next = std::make_shared<const ProcessList>(std::move(names));
  std::lock_guard lock(lists_mu);
  ProcessSlot() = std::move(next);
}

void SetPorts(PortList ports) {
  auto next = std::make_shared<const PortList>(std::move(ports));
  std::lock_guard lock(lists_mu);
  PortSlot() = std::move(next);
}

}  // namespace agent::funcs
