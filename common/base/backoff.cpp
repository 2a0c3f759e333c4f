#include "common/base/backoff.h"

#include <algorithm>

#include "common/base/random.h"

namespace common {

Backoff::Ms Backoff::Next() {
  Ms ceiling = std::min(cap_, first_);
  // Doubling stops at the cap, so the shift never overflows.
  for (int i = 0; i < rounds_ && ceiling < cap_; ++i) ceiling = std::min(cap_, ceiling * 2);
  ++rounds_;
  const Ms low = std::min(floor_, ceiling);
  return low + Ms(RandInt((ceiling - low).count() + 1));
}

}  // namespace common
