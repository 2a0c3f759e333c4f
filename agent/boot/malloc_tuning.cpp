#include "agent/boot/malloc_tuning.h"

#include <malloc.h>

namespace agent::boot {

void TuneMalloc() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace agent::boot
