// Heap settings for the agent's allocation pattern.
#pragma once

namespace agent::boot {

// Keeps buffers of up to 1 MiB (a batch's request text runs to hundreds of
// kilobytes) on the heap for reuse instead of fresh pages on every send, and
// holds at most 4 MiB of freed heap top before giving it back; all threads
// share one arena.
void TuneMalloc();

}  // namespace agent::boot
