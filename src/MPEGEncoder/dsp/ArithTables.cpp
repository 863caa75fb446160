/*
 * Builds the abs, square and clamp lookup tables once and hands out pointers to their centres, so
 * callers index with signed values directly.
 */
#include "MPEGEncoder/dsp/ArithTables.h"

namespace larkeen {

namespace {

struct TArithTables {
    int32_t Abs[2 * ArithTableRange + 1];
    int32_t Square[2 * ArithTableRange + 1];
    uint8_t Clamp[2 * ClampTableRange + 1];

    TArithTables() {
        for (int d = -ArithTableRange; d <= ArithTableRange; ++d) {
            Abs[d + ArithTableRange] = d < 0 ? -d : d;
            Square[d + ArithTableRange] = d * d;
        }
        for (int i = -ClampTableRange; i <= ClampTableRange; ++i) Clamp[i + ClampTableRange] = ClampByte(i);
    }
};

const TArithTables& Tables() {
    // Built on the first call; C++ makes this initialisation thread-safe.
    static const TArithTables tables;
    return tables;
}

} // namespace

const int32_t* AbsTable() {
    // Offsetting by the range makes AbsTable()[-3] read Abs[4093], which holds 3.
    return Tables().Abs + ArithTableRange;
}
const int32_t* SquareTable() {
    return Tables().Square + ArithTableRange;
}
const uint8_t* ClampTable() {
    return Tables().Clamp + ClampTableRange;
}

} // namespace larkeen
