// The sink's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sink_tls.h"

namespace tools::transfer_sink {

struct Options {
  std::string listen = "127.0.0.1:0";
  std::string out;
  long fail_first = 0;
  long fail_for_s = 0;
  long delay_ms = 0;
  std::string zk;
  std::vector<std::string> register_paths;
  std::string log_dir = "log";  // the ZooKeeper client's own lines
  std::string answers;          // JSON file with the MinePlugins and KernelLogConf answers
  std::string scripts;          // directory served under /plugin/
  std::string http = "127.0.0.1:0";
  std::string stats;    // a line per second: requests, values, bytes
  std::string hashes;   // the 64-bit hash of every accepted value, appended in binary
  std::string peers;    // the first request time of each agent address
  std::string control;  // words switching modes at run time, read every second
  sink::TlsFlags tls;
};

extern const char* const kUsage;

std::optional<Options> ParseArgs(int argc, char** argv);

// Only loopback addresses: the sink is a local test aid and must never listen on the network.
bool IsLoopbackListen(const std::string& addr);
// Every server of a ZooKeeper connect string must be on loopback too.
bool IsLoopbackServerList(const std::string& list);

// "host" of "host:port", without the brackets of an IPv6 host.
std::string HostOf(const std::string& addr);

}  // namespace tools::transfer_sink
