/*
 * Baseline build of the shared bilinear row body, called by BilinearScale's non-scalar path.
 */
#include "filter/resize/BilinearRows.h"

namespace larkeen {

void BilinearRows(const TImageView& dest, const TConstImageView& source, TBilinearColumn* columns,
                  uint16_t* rows) {
    BilinearRowsImpl(dest, source, columns, rows);
}

} // namespace larkeen
