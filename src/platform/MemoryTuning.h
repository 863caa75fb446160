// Process-wide tuning of the memory allocator for encoding.
#pragma once

namespace larkeen {

// Freed large buffers stay with the process for reuse instead of going back
// to the system at once: decoders allocate a fresh packet or picture buffer
// for every frame (a Y4M frame at 720x576 is 622 KB), and each return and
// fetch of those pages costs a page fault per 4 KiB. Call once, early.
void KeepFreedMemoryForReuse();

} // namespace larkeen
