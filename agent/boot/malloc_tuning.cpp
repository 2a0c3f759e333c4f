#include "agent/boot/malloc_tuning.h"

#include <malloc.h>

namespace agent::boot {

void TuneMalloc() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  // One arena: each of the agent's mostly idle threads would otherwise get
  // an arena of its own on its first allocation, about 0.5 MiB apiece.
  mallopt(M_ARENA_MAX, 1);
}

void ReleaseFreeHeap() { malloc_trim(0); }

}  // namespace agent::boot
