// What the profiler routes read: a CPU profile of the running agent, a heap
// sample, the agent's threads, and names for code addresses. The profiling
// libraries are loaded only when a profile is asked for, so an agent that is
// never profiled maps none of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace agent::http {

// One CPU profile at a time, process-wide.
class CpuProfileSlot {
 public:
  // False when a profile is already being taken.
  bool TryAcquire();
  void Release();
};

// Samples the whole process for `length` and returns the profile in the
// format the pprof tool reads. The caller holds the slot.
common::Result<std::string> TakeCpuProfile(std::chrono::seconds length);

// The allocator's heap sample; nothing when the agent runs without the
// sampling allocator or without sampling turned on.
std::optional<std::string> HeapSample();
// How to turn heap sampling on.
extern const char* const kHeapSampleHint;

// One line per thread of the agent: id, name and scheduler state.
std::string ThreadList();

// The function containing `addr`, by the binary's own symbol table or the
// shared library's exported symbols; nothing when unknown.
std::optional<std::string> SymbolAt(uintptr_t addr);

}  // namespace agent::http
