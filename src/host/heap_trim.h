// Giving freed heap back to the system. The allocator's fixed trim threshold returns only the
// top of each arena; the whole-library commands leave tens of megabytes free inside the worker
// threads' arenas, which only malloc_trim gives back. Large replies call this once they are
// done with (sent, fetched, expired or dropped).
// Thread rule: any thread; the trim runs on a thread of its own, never the caller's, and calls
// made while one runs are folded into one more run after it.
#pragma once

namespace quillcase::host {

void trim_heap_soon();

}  // namespace quillcase::host
