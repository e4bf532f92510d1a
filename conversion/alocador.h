#pragma once

namespace tabrino::conv {

// Tunes the C library's allocator for a table copy, once at program start.
// Batches allocate and free buffers of a few hundred kilobytes thousands of
// times (the target driver's packets, the parameter arrays); by default
// glibc maps each from the system and unmaps it when freed, so every batch
// pays page faults on fresh memory. Kept in the heap instead, they are
// reused. The peak does not grow: the same buffers come back.
void AjustaAlocador() noexcept;

}  // namespace tabrino::conv
