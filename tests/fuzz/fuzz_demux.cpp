// Demultiplexing, probing and packetizing arbitrary bytes: every stream kind
// through the demultiplexer, its packetizer, and the packet walk.
#include <vector>

#include "FuzzInput.h"
#include "MPEGEncoder/system/Demux.h"
#include "MPEGEncoder/system/Info.h"
#include "MPEGEncoder/system/Packetizer.h"

using namespace larkeen;

namespace {

// Takes everything the packetizer offers, as an engine would.
void Drain(TMPEGPacketizerStream& p) {
    // One buffer is reused across steps and resized to each offer.
    std::vector<uint8_t> sink;
    // The 100000-step cap ends the loop even if a packetizer keeps reporting data ready.
    for (int steps = 0; steps < 100000 && p.DataReady(); ++steps) {
        const int32_t n = p.AvailableBytes();
        if (n <= 0) break;
        sink.resize(static_cast<size_t>(n));
        uint8_t header[3];
        // The header buffer has three bytes and is filled only when the packetizer reports a
        // private header.
        if (p.PrivateHeaderLength() > 0) p.FillPrivateHeader(header, n);
        p.TakeBytes(sink.data(), n);
        p.BookSentBytes(n);
        p.RemoveSentUnits();
        p.ReleaseDecoded(INT64_MAX / 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto stream = fuzz::MakeStream(data, size);
    try {
        // The first pass only walks packets until NextPacket reports no more; an exception ends
        // the walk.
        TMPEGDemultiplexor walk(*stream);
        while (walk.NextPacket()) {
        }
    } catch (const Exception&) {
    }
    // Each of the kinds 0, 1 and 2 is demultiplexed from the input and packetized, with per-kind
    // values chosen by the two conditionals.
    for (int32_t kind = 0; kind < 3; ++kind) {
        try {
            TMPEGDemultiplexorStream es(*stream, kind, 0);
            const int64_t length = es.GetSize();
            // Seeking to the middle and back exercises the seek path before packetizing starts
            // from byte 0.
            es.Seek(soFromBeginning, length / 2);
            es.Seek(soFromBeginning, 0);
            auto p = CreateMPEGPacketizer(kind, nullptr, &es, kind == 2 ? 0x80 : 0, kind == 0 ? 0xE0 : 0xC0);
            Drain(*p);
            // Rewinds after Drain, so Prescan reads the stream from its start.
            es.Seek(soFromBeginning, 0);
            p->Prescan();
        } catch (const Exception&) {
        }
        // The bytes as an elementary stream written by an encoder.
        try {
            auto p =
                CreateMPEGPacketizer(kind, nullptr, nullptr, kind == 2 ? 0x80 : 0, kind == 0 ? 0xE0 : 0xBD);
            // The input is written in 997-byte pieces, the last one shorter. A 2000-byte input
            // goes in as 997, 997 and 6 bytes.
            for (size_t at = 0; at < size; at += 997)
                p->WriteBuffer(data + at, static_cast<int32_t>(std::min<size_t>(997, size - at)));
            // The end of stream is signalled before draining, so the packetizer is offered the
            // final partial data.
            p->EndOfStream();
            Drain(*p);
        } catch (const Exception&) {
        }
    }
    try {
        ReadMPEGComment(*stream);
        // Both probes run on the stream as it was left by the passes above.
        DescribeMPEGStreams(*stream);
    } catch (const Exception&) {
    }
    return 0;
}
