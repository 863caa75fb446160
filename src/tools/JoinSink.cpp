/*
 * Records what the recording sink receives as an ordered list of pieces. Consecutive literal
 * writes merge into one piece, and contiguous ranges of the same source merge into one range, so
 * Materialize can rebuild the byte stream afterwards.
 */
#include "tools/JoinSink.h"

#include <algorithm>
#include <cstring>

namespace larkeen {

void TMPEGRecordingSink::Put(const void* data, int32_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Literal bytes extend the last piece when that piece is literal.
    if (!pieces_.empty() && !pieces_.back().Source) {
        pieces_.back().Bytes.insert(pieces_.back().Bytes.end(), p, p + count);
        return;
    }
    TPiece piece;
    piece.Bytes.assign(p, p + count);
    pieces_.push_back(std::move(piece));
}

void TMPEGRecordingSink::PutRange(TLargeStream& source, int64_t offset, int64_t length) {
    TPiece& last = pieces_.empty() ? pieces_.emplace_back() : pieces_.back();
    // A range that continues the last one in the same source only lengthens it.
    if (last.Source == &source && last.Offset + last.Length == offset) {
        last.Length += length;
        return;
    }
    TPiece piece;
    piece.Source = &source;
    piece.Offset = offset;
    piece.Length = length;
    // Replaces the empty literal placeholder that was created above when the list was empty.
    if (!last.Source && last.Bytes.empty())
        last = std::move(piece);
    else
        pieces_.push_back(std::move(piece));
}

std::vector<uint8_t> TMPEGRecordingSink::Materialize() const {
    std::vector<uint8_t> out;
    for (const TPiece& piece : pieces_) {
        if (!piece.Source) {
            out.insert(out.end(), piece.Bytes.begin(), piece.Bytes.end());
            continue;
        }
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(piece.Length));
        piece.Source->Seek(soFromBeginning, piece.Offset);
        int64_t done = 0;
        while (done < piece.Length) {
            const int32_t n =
                piece.Source->Read(out.data() + at + done,
                                   static_cast<int32_t>(std::min<int64_t>(1 << 20, piece.Length - done)));
            // A short read stops early; the rest of the range stays zero-filled from resize.
            if (n <= 0) break;
            done += n;
        }
    }
    return out;
}

} // namespace larkeen
