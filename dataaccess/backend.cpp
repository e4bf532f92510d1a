/*
 * Writes a batch by calling insert row by row, handing each DatabaseError to the callback.
 */
#include "dataaccess/backend.h"

#include "dataaccess/errors.h"

namespace tabrino::da {

void Inserter::insertMany(std::span<const std::vector<Value>> rows, const RefusedRow& onRefused) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Caught per row, so a refused row 1 still lets row 2 go.
        try {
            insert(rows[i]);
        } catch (const DatabaseError& e) {
            onRefused(i, e);
        }
    }
}

}  // namespace tabrino::da
