// Helpers shared by the benchmark programs: the paired timing of a collector
// and its bare reference, the bare reads they are held against, temporary
// directories, typical values and an in-process transfer server.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>

#include "agent/model/metric_value.h"

namespace bench {

// Times `batch` calls of `bare`, then `batch` calls of `agent`, per iteration;
// the iteration time is one agent call. Counters: agent_us and bare_us per
// call, and ratio_to_bare.
void Compare(benchmark::State& state, const std::function<void()>& bare, const std::function<void()>& agent,
             int batch = 1);

// Reads the whole file at `path` (relative to `dir_fd`) into a scratch buffer:
// the least a reader of it can do.
void BareRead(const char* path, int dir_fd = AT_FDCWD);
inline void BareRead(const std::string& path) { BareRead(path.c_str()); }

// A new directory under the system's temporary directory, named after `prefix`.
std::string MakeTempDir(const std::string& prefix = "swbench");

// `n` values of one interface counter as the collector makes them, stamped.
agent::model::MetricList InterfaceValues(int n);

// A transfer server on 127.0.0.1 that answers every Update at once.
class TransferSink {
 public:
  TransferSink();
  ~TransferSink();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Stops within 200 ms; the destructor does it when not done before.
  void Shutdown();

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

}  // namespace bench
