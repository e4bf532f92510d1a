#pragma once

namespace tabrino::conv {

// Tunes the C library's allocator for a table copy, once at program start.
// Batches allocate and free buffers of a few hundred kilobytes thousands of
// times (the target driver's packets, the parameter arrays); by default
// glibc maps each from the system and unmaps it when freed, so every batch
// pays page faults on fresh memory. Kept in the heap instead, they are
// reused. The peak does not grow: the same buffers come back.
void AjustaAlocador() noexcept;

// Gives the free memory of every heap back to the system, between tables.
// Each table's threads (reading ahead, sending batches) may take heaps of
// their own, and each keeps what it held at its peak: without this, a run
// over many tables would peak at the sum of those, not at its largest table.
void DevolveMemoriaLivre() noexcept;

}  // namespace tabrino::conv
