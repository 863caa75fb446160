/*
 * Turns an MPEG input into elementary stream data. Both classes unwrap the input with
 * UnwrapMPEGInput and look for a pack start 00 00 01 BA. With it, they read packets through
 * TMPEGSystemParser; without it, the input is a raw elementary stream read straight through.
 * TMPEGDemultiplexorStream presents the payload of one chosen stream as a stream positioned by
 * reading forward or restarting. TMPEGDemultiplexor walks all packets and hands out each payload
 * with its kind and index.
 */
#include "MPEGEncoder/system/Demux.h"

#include <algorithm>
#include <cstring>

#include "MPEGEncoder/MPEGEncoderErrors.h"
#include "MPEGEncoder/stream/LargeFileStream.h"
#include "MPEGEncoder/system/CDXA.h"
#include "MPEGEncoder/system/Headers.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

[[noreturn]] void InvalidSystemStream() {
    throw EMPEGSystemEncoderError("Invalid MPEG system stream");
}

std::unique_ptr<TLargeStream> OpenForReading(const std::string& fileName) {
    return std::make_unique<TLargeFileStream>(fileName, fmOpenRead | fmShareDenyWrite);
}

// The first four bytes of the (unwrapped) input; fewer are zero.
void ReadHead(TLargeStream& input, uint8_t head[4]) {
    // The zeroed head makes a short input fail every signature test; the input is left at 0 for
    // the parser.
    std::memset(head, 0, 4);
    input.Seek(soFromBeginning, 0);
    input.Read(head, 4);
    input.Seek(soFromBeginning, 0);
}

bool IsPackStart(const uint8_t head[4]) {
    return head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
}

bool IsAudioOrVideoId(uint8_t id) {
    // Stream ids C0 to DF are audio and E0 to EF video in the MPEG system layer.
    return id >= 0xC0 && id <= 0xEF;
}

} // namespace

void MPEGStreamIds(int32_t kind, int32_t index, uint8_t& streamId, uint8_t& substreamId) {
    substreamId = 0;
    // Example: video index 3 gives stream id E3; AC-3 index 2 gives private stream BD with
    // substream 82.
    if (kind == MPEGStreamKind_Video && index >= 0 && index <= 15)
        streamId = static_cast<uint8_t>(0xE0 + index);
    else if (kind == MPEGStreamKind_Audio && index >= 0 && index <= 31)
        streamId = static_cast<uint8_t>(0xC0 + index);
    else if (kind == MPEGStreamKind_AC3 && index >= 0 && index <= 9) {
        streamId = 0xBD;
        substreamId = static_cast<uint8_t>(0x80 + index);
    } else
        InvalidSystemStream();
}

// ---- TMPEGDemultiplexorStream ----

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(TLargeStream& stream, bool cache, uint8_t substreamId,
                                                   uint8_t streamId)
    : streamId_(streamId), substreamId_(substreamId) {
    Open(stream);
}

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(TLargeStream& stream, int32_t kind, int32_t index) {
    MPEGStreamIds(kind, index, streamId_, substreamId_);
    Open(stream);
}

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(const std::string& fileName, bool cache,
                                                   uint8_t substreamId, uint8_t streamId)
    : streamId_(streamId), substreamId_(substreamId) {
    file_ = OpenForReading(fileName);
    // file_ is set before Open because the unwrapped layers and the parser borrow it.
    Open(*file_);
}

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(const std::string& fileName, int32_t kind, int32_t index) {
    MPEGStreamIds(kind, index, streamId_, substreamId_);
    file_ = OpenForReading(fileName);
    Open(*file_);
}

TMPEGDemultiplexorStream::~TMPEGDemultiplexorStream() {
    // The parser reads from the owned streams, which go in reverse order.
    parser_.reset();
    while (!owned_.empty()) owned_.pop_back();
}

void TMPEGDemultiplexorStream::Open(TLargeStream& stream) {
    // The ids decide the kind. Anything other than video, audio or AC-3 substreams 80 to 89 is
    // rejected before the input is read.
    if (streamId_ >= 0xE0 && streamId_ <= 0xEF)
        kind_ = MPEGStreamKind_Video;
    else if (streamId_ >= 0xC0 && streamId_ <= 0xDF)
        kind_ = MPEGStreamKind_Audio;
    else if (streamId_ == 0xBD && substreamId_ >= 0x80 && substreamId_ <= 0x89)
        kind_ = MPEGStreamKind_AC3;
    else
        InvalidSystemStream();
    // input_ is either stream itself or the top layer kept in owned_.
    input_ = &UnwrapMPEGInput(stream, owned_);
    uint8_t head[4];
    ReadHead(*input_, head);
    if (IsPackStart(head)) {
        parser_ = std::make_unique<TMPEGSystemParser>(*input_);
    } else {
        raw_ = true;
        switch (kind_) {
        case MPEGStreamKind_Video:
            // Without packs, the input must begin with the chosen kind's signature: a sequence
            // header for video, a frame sync for audio or AC-3.
            if (ReadBE32(head) != 0x000001B3) throw EMPEGSystemEncoderError("Invalid MPEG video stream");
            break;
        case MPEGStreamKind_Audio:
            if (!IsMPEGAudioSync(head)) throw EMPEGSystemEncoderError("Invalid MPEG audio stream");
            break;
        default:
            if (!IsAC3Sync(head)) throw EMPEGSystemEncoderError("Invalid AC-3 stream");
            break;
        }
    }
    // Probing reads through this object, so the position is reset afterwards.
    ProbeMPEGStream(kind_, *this, format_);
    Seek(soFromBeginning, 0);
}

void TMPEGDemultiplexorStream::NoStream() const {
    throw EMPEGSystemEncoderError(larkeen::Format("There is no %.2x stream in the system stream", streamId_));
}

void TMPEGDemultiplexorStream::Restart() {
    // Positions count payload bytes of this stream only, so going back means parsing again from
    // the start.
    parser_->Restart();
    position_ = 0;
    end_ = false;
    presence_ = 0;
    partialHeader_ = false;
    skipped_ = 0;
}

bool TMPEGDemultiplexorStream::NextPacket() {
    if (end_) return false;
    for (;;) {
        switch (parser_->Next()) {
        case TMPEGSystemParser::Item_End:
            end_ = true;
            // A system header told of other streams and this one never came.
            if (presence_ != 3 && (presence_ != 0 || partialHeader_)) NoStream();
            return false;
        case TMPEGSystemParser::Item_Pack:
            break;
        case TMPEGSystemParser::Item_SystemHeader: {
            // For AC-3, a header could only list the private stream id BD, which does not show the
            // substream, so headers are ignored.
            if (presence_ == 3 || kind_ == MPEGStreamKind_AC3) break;
            const std::vector<uint8_t>& h = parser_->SystemHeader();
            int32_t entries = 0;
            bool found = false, wildcard = false;
            // Entries are read from byte 6 in three-byte steps, each starting with a stream id
            // whose top bit is set; the first byte without that bit ends the list.
            for (size_t k = 6; k + 3 <= h.size() && (h[k] & 0x80) != 0; k += 3, ++entries) {
                const uint8_t id = h[k];
                found = found || id == streamId_;
                // In a system header, B8 stands for all audio streams and B9 for all video
                // streams.
                wildcard = wildcard || (id == 0xB8 && kind_ == MPEGStreamKind_Audio) ||
                           (id == 0xB9 && kind_ == MPEGStreamKind_Video);
            }
            if (found)
                presence_ = 3;
            else if (wildcard)
                presence_ = std::max(presence_, 2);
            else if (entries >= 2)
                presence_ = std::max(presence_, 1);
            else
                partialHeader_ = true; // Video-CD style: one header per stream
            break;
        }
        case TMPEGSystemParser::Item_Packet: {
            const uint8_t id = parser_->StreamId();
            if (id == streamId_) {
                parser_->SkipPacketHeader();
                if (streamId_ == 0xBD) {
                    uint8_t sub = 0;
                    // A private packet with another substream id is passed over.
                    if (parser_->ReadPayload(&sub, 1) != 1 || sub != substreamId_) break;
                    // For AC-3, the three bytes after the substream id are skipped so that only
                    // the data after them is returned.
                    if (kind_ == MPEGStreamKind_AC3 && !parser_->SkipPayload(3)) break;
                }
                presence_ = 3;
                return true;
            }
            ++skipped_;
            // Once found, a stream is never reported missing, however many
            // packets of the others come between its own.
            if ((presence_ == 1 && IsAudioOrVideoId(id)) ||
                ((presence_ == 2 || (partialHeader_ && presence_ != 3)) && skipped_ > 1000))
                NoStream();
            break;
        }
        }
    }
}

int32_t TMPEGDemultiplexorStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (raw_) {
        const int32_t n = input_->Read(buffer, count);
        // Raw input is read straight through and position_ is not kept; Seek and GetSize go to the
        // input.
        return std::max(n, 0);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (parser_->Left() > 0) {
            // The current packet's payload is used up first; NextPacket is asked only once it is
            // empty.
            done += parser_->ReadPayload(out + done, count - done);
        } else if (!NextPacket()) {
            break;
        }
    }
    position_ += done;
    return done;
}

int64_t TMPEGDemultiplexorStream::Seek(uint16_t origin, int64_t offset) {
    if (raw_) {
        if (origin > soFromEnd) AbstractSeekOrigin();
        return input_->Seek(origin, offset);
    }
    int64_t target = 0;
    if (origin == soFromBeginning)
        target = offset;
    else if (origin == soFromCurrent)
        target = position_ + offset;
    else
        throw EMPEGSystemEncoderError("Error seeking in stream");
    target = std::max<int64_t>(target, 0);
    // Going back restarts from the beginning, so a backward seek reads all payload up to the
    // target again.
    if (target < position_) Restart();
    // Forward by reading, so that data that ends early is noticed.
    uint8_t scratch[4096];
    while (position_ < target) {
        const int32_t n =
            Read(scratch, static_cast<int32_t>(std::min<int64_t>(sizeof(scratch), target - position_)));
        if (n <= 0) break;
    }
    // This can be less than asked when the payload ends first.
    return position_;
}

int64_t TMPEGDemultiplexorStream::GetSize() {
    if (raw_) return input_->GetSize();
    if (knownSize_ < 0) {
        const int64_t position = position_;
        // Seeking toward the largest position reads all the payload, so the position reached is
        // the size; it is computed once and kept in knownSize_.
        knownSize_ = Seek(soFromCurrent, INT64_MAX - position_);
        Seek(soFromBeginning, position);
    }
    return knownSize_;
}

void TMPEGDemultiplexorStream::Reposition(int64_t inputPosition) {
    if (raw_) {
        input_->Seek(soFromBeginning, inputPosition);
        return;
    }
    // Only the parser moves and end_ is cleared so that packets are read again; position_ keeps
    // its value.
    parser_->Reposition(inputPosition);
    end_ = false;
}

int64_t TMPEGDemultiplexorStream::InputPosition() const {
    return raw_ ? input_->GetPosition() : parser_->Position();
}

// ---- TMPEGDemultiplexor ----

TMPEGDemultiplexor::TMPEGDemultiplexor(TLargeStream& stream) {
    Open(stream);
}

TMPEGDemultiplexor::TMPEGDemultiplexor(const std::string& fileName) {
    file_ = OpenForReading(fileName);
    Open(*file_);
}

TMPEGDemultiplexor::~TMPEGDemultiplexor() {
    parser_.reset();
    while (!owned_.empty()) owned_.pop_back();
}

void TMPEGDemultiplexor::Open(TLargeStream& stream) {
    input_ = &UnwrapMPEGInput(stream, owned_);
    uint8_t head[4];
    ReadHead(*input_, head);
    if (IsPackStart(head)) {
        parser_ = std::make_unique<TMPEGSystemParser>(*input_);
        return;
    }
    raw_ = true;
    // The raw kind comes from the first four bytes, with the ids E0, C0 or BD/80 of the first
    // stream of that kind.
    if (ReadBE32(head) == 0x000001B3) {
        kind_ = MPEGStreamKind_Video;
        streamId_ = 0xE0;
    } else if (IsMPEGAudioSync(head)) {
        kind_ = MPEGStreamKind_Audio;
        streamId_ = 0xC0;
    } else if (IsAC3Sync(head)) {
        kind_ = MPEGStreamKind_AC3;
        streamId_ = 0xBD;
        substreamId_ = 0x80;
    } else {
        InvalidSystemStream();
    }
}

int64_t TMPEGDemultiplexor::RawBytesLeft() {
    if (!raw_) return -1;
    const int64_t size = input_->GetSize();
    const int64_t position = input_->GetPosition();
    // A stream that cannot tell its size or position, or stands past its end, gives -1.
    if (size < 0 || position < 0 || position > size) return -1;
    return size - position;
}

bool TMPEGDemultiplexor::NextPacket() {
    if (raw_) {
        // Raw input is handed out in pieces of at most kRawChunk bytes, one Read each.
        payload_.resize(kRawChunk);
        const int32_t n = input_->Read(payload_.data(), kRawChunk);
        payloadLength_ = std::max(n, 0);
        return payloadLength_ > 0;
    }
    for (;;) {
        const TMPEGSystemParser::TItem item = parser_->Next();
        if (item == TMPEGSystemParser::Item_End) return false;
        if (item != TMPEGSystemParser::Item_Packet) continue;
        streamId_ = parser_->StreamId();
        substreamId_ = 0;
        parser_->SkipPacketHeader();
        const int32_t left = parser_->Left();
        // The buffer grows in 4096-byte steps and never shrinks; for example, 2028 bytes left need
        // 4096.
        const size_t capacity = (static_cast<size_t>(left) + 4095) / 4096 * 4096;
        if (payload_.size() < capacity) payload_.resize(capacity);
        payloadLength_ = parser_->ReadPayload(payload_.data(), left);
        // A packet that is neither video, audio nor an AC-3 substream keeps kind -1 and is still
        // returned.
        kind_ = -1;
        index_ = 0;
        if (streamId_ >= 0xE0 && streamId_ <= 0xEF) {
            kind_ = MPEGStreamKind_Video;
            index_ = streamId_ - 0xE0;
        } else if (streamId_ >= 0xC0 && streamId_ <= 0xDF) {
            kind_ = MPEGStreamKind_Audio;
            index_ = streamId_ - 0xC0;
        } else if (streamId_ == 0xBD && payloadLength_ > 0) {
            substreamId_ = payload_[0];
            if (substreamId_ >= 0x80 && substreamId_ <= 0x89) {
                kind_ = MPEGStreamKind_AC3;
                index_ = substreamId_ - 0x80;
                // The substream id and the three bytes after it are removed so that payload_ holds
                // only the rest; a payload shorter than 4 bytes becomes empty.
                const int32_t header = std::min(payloadLength_, 4);
                std::memmove(payload_.data(), payload_.data() + header,
                             static_cast<size_t>(payloadLength_ - header));
                payloadLength_ -= header;
            }
        }
        return true;
    }
}

} // namespace larkeen
