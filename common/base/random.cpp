/*
 * One lock guards the generator and the replaceable source, so concurrent callers take turns.
 */
#include "common/base/random.h"

#include <mutex>
#include <random>

#include "common/base/clock.h"

namespace common {
namespace {
std::mutex g_mu;
std::mt19937_64 g_gen;
std::function<int64_t(int64_t)> g_source;
}  // namespace

int64_t RandInt(int64_t n) {
  std::lock_guard lk(g_mu);
  // Runs with g_mu held, so a source must not call RandInt or SetRandSource itself.
  if (g_source) return g_source(n);
  if (n <= 0) return 0;
  g_gen.seed(static_cast<uint64_t>(UnixNanos()));
  return std::uniform_int_distribution<int64_t>(0, n - 1)(g_gen);
}

void SetRandSource(std::function<int64_t(int64_t)> source) {
  std::lock_guard lk(g_mu);
  g_source = std::move(source);
}

}  // namespace common
