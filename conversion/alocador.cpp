#include "alocador.h"

#include <malloc.h>

namespace tabrino::conv {

void AjustaAlocador() noexcept {
    // Blocks below 32 MB come from the heap; up to 64 MB of free heap top
    // is kept for the next batch rather than given back at once.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void DevolveMemoriaLivre() noexcept { malloc_trim(0); }

}  // namespace tabrino::conv
