// Counts for the fleet bench: a line per second of requests, values and bytes, the hash of every
// accepted value (identified by endpoint, metric, tags and timestamp) to tell distinct values from
// duplicates, and the first request of each agent address.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tools::transfer_sink {

// One value's identity; equal identities are the same value sent twice.
uint64_t ValueHash(std::string_view endpoint, std::string_view metric, std::string_view tags, int64_t timestamp);

class Counting {
 public:
  Counting() = default;
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;

  // Empty paths switch that output off; false when a file cannot be opened.
  bool Open(const std::string& stats, const std::string& hashes, const std::string& peers);

  // An accepted request. The hashes reach the file before the caller answers, so a sink killed
  // with SIGKILL has written every value it acknowledged.
  void Accepted(const std::string& ip, std::size_t bytes, const std::vector<uint64_t>& hashes);
  void Refused() { refused_.fetch_add(1, std::memory_order_relaxed); }

  // Writes the line of the second that ended: "unix_time requests values bytes refused
  // distinct_total duplicates_total".
  void WriteSecond(std::time_t second);

 private:
  void NotePeer(const std::string& ip);

  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> values_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> refused_{0};
  std::mutex mu_;  // guards the sets and the files below
  std::unordered_set<uint64_t> seen_;
  std::unordered_set<std::string> peers_seen_;
  uint64_t duplicates_ = 0;
  int hashes_fd_ = -1;
  std::FILE* stats_ = nullptr;
  std::FILE* peers_ = nullptr;
};

}  // namespace tools::transfer_sink
