// Heap settings for the agent's allocation pattern.
#pragma once

namespace agent::boot {

// Keeps buffers of up to 1 MiB (a batch's request text runs to hundreds of
// kilobytes) on the heap for reuse instead of fresh pages on every send, and
// holds at most 4 MiB of freed heap top before giving it back; all threads
// share one arena.
void TuneMalloc();

// Gives the pages of every free heap chunk back to the kernel. The held heap
// top alone would keep the high-water mark of a burst (a scrape, a large
// batch, a host with many processes for a moment) resident for the life of
// the process; the agent calls this once a minute.
void ReleaseFreeHeap();

}  // namespace agent::boot
