// Random seam: every randomised pause draws through RandInt, which tests can
// replace with a fixed source.
#pragma once

#include <cstdint>
#include <functional>

namespace common {

// A uniform integer in [0, n); 0 when n <= 0. Reseeds the process-wide
// generator from the clock on each call.
int64_t RandInt(int64_t n);

// Replaces the source of RandInt (an empty function restores the default).
void SetRandSource(std::function<int64_t(int64_t)> source);

}  // namespace common
