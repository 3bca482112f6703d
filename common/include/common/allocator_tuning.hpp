#pragma once

namespace lumisafe {

// Sets the allocator where it would settle by itself once the backup has moved its first 4 MiB
// chunk: blocks up to a chunk come from the heap, and up to twice that stays with the process
// when freed. Until then it hands freed memory back to the system as soon as 128 KiB are free,
// so each screenful of pictures (read on workers, freed on the main thread) faulted its pages
// in anew. Call once, first thing in main.
void tuneAllocator();

}  // namespace lumisafe
