/*
 * Tallies accepted and refused calls and appends the results to up to three optional files. The
 * per-second totals are atomics bumped without a lock, while the hash set, the duplicate count and
 * the file writes share one mutex. Callers hash each value with ValueHash and pass the hashes to
 * Accepted; WriteSecond later drains the totals into one line. Open sets the file handles without
 * locking, so it has to finish before calls arrive.
 */
#include "counting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

namespace tools::transfer_sink {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// FNV-1a, taking the running hash as input so that several fields can be chained into one result.
uint64_t Mix(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * kFnvPrime;
  return (h ^ 0xffU) * kFnvPrime;  // field separator: "ab","c" differs from "a","bc"
}

// Retries short writes: the file must hold whole hashes.
void WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// The timestamp goes in as decimal text, so 12 is hashed as the characters 1 and 2.
uint64_t ValueHash(std::string_view endpoint, std::string_view metric, std::string_view tags, int64_t timestamp) {
  uint64_t h = Mix(Mix(Mix(kFnvOffset, endpoint), metric), tags);
  return Mix(h, std::to_string(timestamp));
}

Counting::~Counting() {
  if (hashes_fd_ >= 0) ::close(hashes_fd_);
  if (stats_) std::fclose(stats_);
  if (peers_) std::fclose(peers_);
}

bool Counting::Open(const std::string& stats, const std::string& hashes, const std::string& peers) {
  if (!stats.empty() && !(stats_ = std::fopen(stats.c_str(), "a"))) return false;
  if (!peers.empty() && !(peers_ = std::fopen(peers.c_str(), "a"))) return false;
  if (!hashes.empty()) {
    hashes_fd_ = ::open(hashes.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (hashes_fd_ < 0) return false;
  }
  return true;
}

void Counting::Accepted(const std::string& ip, std::size_t bytes, const std::vector<uint64_t>& hashes) {
  requests_.fetch_add(1, std::memory_order_relaxed);
  values_.fetch_add(hashes.size(), std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  std::lock_guard lock(mu_);
  for (uint64_t h : hashes) {
    // A value sent three times adds one to the distinct count and two to the duplicates.
    if (!seen_.insert(h).second) ++duplicates_;
  }
  // Written under the lock, so a batch that needs several writes is not interleaved with another
  // request's hashes.
  if (hashes_fd_ >= 0 && !hashes.empty()) WriteAll(hashes_fd_, hashes.data(), hashes.size() * sizeof(uint64_t));
  NotePeer(ip);
}

void Counting::NotePeer(const std::string& ip) {
  if (!peers_ || !peers_seen_.insert(ip).second) return;
  std::fprintf(peers_, "%lld %s\n", static_cast<long long>(std::time(nullptr)), ip.c_str());
  std::fflush(peers_);
}

void Counting::WriteSecond(std::time_t second) {
  // Reading and zeroing are one step, so a request counted meanwhile lands in the next line
  // instead of being lost.
  const uint64_t requests = requests_.exchange(0);
  const uint64_t values = values_.exchange(0);
  const uint64_t bytes = bytes_.exchange(0);
  const uint64_t refused = refused_.exchange(0);
  std::lock_guard lock(mu_);
  if (!stats_) return;
  std::fprintf(stats_, "%lld %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %zu %" PRIu64 "\n",
               static_cast<long long>(second), requests, values, bytes, refused, seen_.size(), duplicates_);
  std::fflush(stats_);
}

}  // namespace tools::transfer_sink
