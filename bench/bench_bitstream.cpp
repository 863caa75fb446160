// Throughput of the bit writer and reader for the field widths the encoders
// and parsers use. Range argument: the field width, 0 for random 1..32.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "MPEGEncoder/stream/BitStreamReader.h"
#include "MPEGEncoder/stream/BitStreamWriter.h"

using namespace larkeen;

namespace {

// The field index is masked nowhere here, but a power of two keeps the pass length fixed at 4096
// fields.
constexpr size_t kPattern = 4096; // fields per pass, a power of two

struct Fields {
    std::vector<uint32_t> values;
    std::vector<int> widths;
    int64_t bitsPerPass = 0;
};

// Seed 1 gives the same fields on every run. Width 0 draws each width as 1 + rng() % 32, which
// lies in 1..32, and bitsPerPass adds the widths up for the bits counter.
Fields MakeFields(int width) {
    std::mt19937 rng(1);
    Fields f;
    for (size_t i = 0; i < kPattern; ++i) {
        f.values.push_back(rng());
        f.widths.push_back(width > 0 ? width : 1 + static_cast<int>(rng() % 32));
        f.bitsPerPass += f.widths.back();
    }
    return f;
}

// Takes whatever is written, as a file would, without keeping it.
class TSinkStream : public TLargeStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    // Reports the whole count as written; DoNotOptimize keeps the buffer from being treated as
    // unused.
    int32_t Write(const void* buffer, int32_t count) override {
        benchmark::DoNotOptimize(buffer);
        return count;
    }
    int64_t Seek(uint16_t, int64_t) override { return 0; }
};

// An endless source repeating one block of random bytes.
class TLoopStream : public TLargeStream {
public:
    // 1 MiB of bytes from seed 2, served over and over.
    TLoopStream() : data_(1 << 20) {
        std::mt19937 rng(2);
        for (auto& b : data_) b = static_cast<uint8_t>(rng());
    }
    int32_t Read(void* buffer, int32_t count) override {
        // A read stops at the end of the block, and pos_ wraps to 0, so a read that crosses the
        // end returns short. Example: pos_ at size - 10 and count 64 return 10 and set pos_ to 0.
        const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(data_.size() - pos_));
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ = (pos_ + n) % data_.size();
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(uint16_t, int64_t) override { return 0; }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

// The "bits" counter is a rate, giving bits per second. Items count fields, 4096 per pass.
void SetCounters(benchmark::State& state, const Fields& f) {
    const double passes = static_cast<double>(state.iterations());
    state.counters["bits"] =
        benchmark::Counter(passes * static_cast<double>(f.bitsPerPass), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPattern));
}

void BM_PutBits(benchmark::State& state) {
    const Fields f = MakeFields(static_cast<int>(state.range(0)));
    TSinkStream sink;
    auto writer = std::make_unique<TLargeBitStreamWriter>(&sink);
    for (auto _ : state) {
        for (size_t i = 0; i < kPattern; ++i) writer->PutBits(f.values[i], f.widths[i]);
        writer->FoldBitCount();
    }
    // Reading the count after the loop keeps the writer's work from being optimised away.
    benchmark::DoNotOptimize(writer->BitCount());
    SetCounters(state, f);
}
BENCHMARK(BM_PutBits)->Arg(0)->Arg(1)->Arg(8)->Arg(24)->Arg(32);

void BM_GetBits(benchmark::State& state) {
    const Fields f = MakeFields(static_cast<int>(state.range(0)));
    TLoopStream source;
    auto reader = std::make_unique<TLargeBitStreamReader>(source);
    uint32_t sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kPattern; ++i) sum += reader->GetBits(f.widths[i]);
    }
    benchmark::DoNotOptimize(sum);
    SetCounters(state, f);
}
BENCHMARK(BM_GetBits)->Arg(0)->Arg(1)->Arg(8)->Arg(24)->Arg(32);

// The byte-wise start-code search over data without a code, as the
// demultiplexer meets it in the payload between packet headers.
void BM_NextStartCodeScan(benchmark::State& state) {
    // 1 MiB of 0xFF, which holds no 00 00 01 prefix, ending in 00 00 01 BA, so the search walks
    // the whole buffer before it finds a code.
    std::vector<uint8_t> bytes(1 << 20, 0xFF);
    bytes[bytes.size() - 4] = 0;
    bytes[bytes.size() - 3] = 0;
    bytes[bytes.size() - 2] = 1;
    bytes[bytes.size() - 1] = 0xBA;
    // Unlike TLoopStream, it reads the caller's vector by reference and returns 0 at the end
    // instead of wrapping.
    class TBytes : public TLargeStream {
    public:
        explicit TBytes(const std::vector<uint8_t>& b) : b_(b) {}
        int32_t Read(void* buffer, int32_t count) override {
            const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(b_.size() - pos_));
            std::memcpy(buffer, b_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        int32_t Write(const void*, int32_t) override { return 0; }
        int64_t Seek(uint16_t, int64_t) override { return 0; }

    private:
        const std::vector<uint8_t>& b_;
        size_t pos_ = 0;
    };
    for (auto _ : state) {
        // A fresh source and reader on each iteration, so every scan starts at byte 0.
        TBytes source(bytes);
        auto reader = std::make_unique<TLargeBitStreamReader>(source);
        benchmark::DoNotOptimize(reader->NextStartCode());
    }
    // Each iteration is credited with the whole buffer.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_NextStartCodeScan);

} // namespace
