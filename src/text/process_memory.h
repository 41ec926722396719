#pragma once

// The process's heap, as far as a large page's translation needs to talk to it.

namespace qj {

/// Gives the pages the heap holds free back to the system. The C library keeps freed small blocks for reuse,
/// so after a large page's many small pieces have gone, the memory would otherwise stay with the process while
/// the next large thing (the finished text, the result's bytes) is made. Costs a walk over the heap: call it
/// after megabytes have been freed, not per piece. Does nothing where the C library has no such call.
void return_free_memory();

} // namespace qj
