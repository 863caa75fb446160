// The bilinear rows compiled for AVX2, chosen at run time.
#if defined(__x86_64__)
#include "filter/resize/BilinearRows.h"

namespace larkeen {

void BilinearRows_AVX2(const TImageView& dest, const TConstImageView& source, TBilinearColumn* columns,
                       uint16_t* rows) {
    BilinearRowsImpl(dest, source, columns, rows);
}

} // namespace larkeen
#endif
