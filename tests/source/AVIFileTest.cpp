/*
 * Tests TAVIFileReader on AVI files built in memory by the test writer: plain files with an idx1
 * index, files without any index that must be scanned, and OpenDML files split into several RIFF
 * parts with super and standard indexes. A sample with one video and one PCM audio stream, whose
 * chunks differ in size, is written to a scratch folder, opened, and each frame and audio sample
 * is compared with what was written; parameterised suites repeat this for each layout and for
 * key-frame search. Further tests patch sizes, counts and offsets in the bytes of a good file to
 * check which damage is refused, which is cut to fit and which falls back to scanning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "source/avi/AVIFile.h"
#include "support/AVIWriter.h"
#include "support/TestFiles.h"

namespace larkeen {
namespace {

using test::TTestAVIIndex;
using test::TTestAVIOptions;
using test::TTestAVIWriter;

constexpr int kWidth = 8;
constexpr int kHeight = 4;
// Ten frames; with six chunks a part the layout cases spread them over four RIFF parts.
constexpr int kFrames = 10;
constexpr int kAudioAlign = 4; // 16-bit stereo

// A video stream and an audio stream with chunks of differing sizes, and what
// they hold.
struct TSample {
    // The file's bytes, the contents of each video frame, and the audio stream joined end to end.
    std::string Bytes;
    std::vector<std::vector<uint8_t>> Frames;
    std::vector<uint8_t> Audio;
    // The stream position of each audio chunk's first sample, counted in kAudioAlign-byte samples.
    std::vector<int64_t> AudioChunkStarts;
};

// Interleaves one video frame and one audio chunk per step; chunk f holds 100 + 37 * f samples, so
// chunk 0 has 100, chunk 1 starts at sample 100 and holds 137, and so on.
TSample MakeSample(const TTestAVIOptions& options) {
    TSample s;
    TTestAVIWriter w(options);
    // The rate 30000 is what the dwRate check later expects.
    auto video = test::MakeVideoStream(kWidth, kHeight, 24, 0, 30000, 1001);
    video.Name = "Video track";
    w.AddStream(video);
    w.AddStream(test::MakePCMAudioStream(2, 8000, 16));
    for (int f = 0; f < kFrames; ++f) {
        s.Frames.push_back(test::MakeRGBFrame(f, kWidth, kHeight, 3));
        w.AddChunk(0, s.Frames.back());
        const int64_t samples = 100 + 37 * f;
        // The byte count so far divided by 4 bytes a sample gives the chunk's first sample.
        const int64_t first = static_cast<int64_t>(s.Audio.size()) / kAudioAlign;
        s.AudioChunkStarts.push_back(first);
        std::vector<uint8_t> chunk(static_cast<size_t>(samples * kAudioAlign));
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<uint8_t>((first * kAudioAlign + i) * 7 / 3);
        s.Audio.insert(s.Audio.end(), chunk.begin(), chunk.end());
        w.AddChunk(1, chunk);
    }
    s.Bytes = w.Finish();
    return s;
}

std::string WriteFile(const test::TScratchDir& dir, const std::string& bytes,
                      const std::string& name = "a.avi") {
    const std::string path = dir.File(name);
    test::WriteWholeFile(path, bytes);
    return path;
}

// Returns the frame's bytes, or an empty vector when it cannot be located or read; the buffer is
// sized from Locate so Read gets exactly one chunk's room, and is trimmed to the bytes Read
// reports, which makes dropped frames empty too.
std::vector<uint8_t> ReadFrame(TAVIFileReader& r, int stream, int64_t frame) {
    TAVIChunkLocation loc;
    if (!r.Locate(stream, frame, loc)) return {};
    std::vector<uint8_t> data(loc.Size);
    int32_t bytes = 0;
    int64_t samples = 0;
    if (!r.Read(stream, frame, 1, data.data(), static_cast<int32_t>(data.size()), bytes, samples)) return {};
    data.resize(static_cast<size_t>(bytes));
    return data;
}

struct TLayoutCase {
    const char* Name;
    TTestAVIOptions Options;
    TAVIIndexKind Kind;
    bool OpenDML;
};

// Builds a layout case's options: index kind, whether chunks are grouped in rec lists, whether an
// OpenDML file also carries idx1, and whether the has-index flag is set.
TTestAVIOptions Opt(TTestAVIIndex index, bool recLists = false, bool odmlIdx1 = false,
                    bool hasIndexFlag = true) {
    TTestAVIOptions o;
    o.Index = index;
    o.RecLists = recLists;
    o.OpenDMLIdx1 = odmlIdx1;
    o.HasIndexFlag = hasIndexFlag;
    o.ChunksPerPart = 6; // three frames and their audio per RIFF part: 4 parts
    return o;
}

class AVIFileLayoutTest : public ::testing::TestWithParam<TLayoutCase> {};

// Every layout must give the same streams, lengths and contents; only the index kind and the
// OpenDML flag differ by case.
TEST_P(AVIFileLayoutTest, FindsEveryFrameAndSample) {
    const TLayoutCase& c = GetParam();
    test::TScratchDir dir;
    const TSample sample = MakeSample(c.Options);
    TAVIFileReader r(WriteFile(dir, sample.Bytes));

    EXPECT_EQ(r.IsOpenDML(), c.OpenDML);
    ASSERT_EQ(r.StreamCount(), 2);
    EXPECT_EQ(r.StreamIndex(streamtypeVIDEO), 0);
    EXPECT_EQ(r.StreamIndex(streamtypeAUDIO), 1);
    // A stream type the file lacks gives -1 rather than throwing.
    EXPECT_EQ(r.StreamIndex(MakeFourCC("txts")), -1);
    EXPECT_EQ(r.Stream(streamtypeVIDEO).Name, "Video track");
    EXPECT_EQ(r.Stream(streamtypeVIDEO).Header.dwRate, 30000u);
    EXPECT_EQ(r.Stream(0).IndexKind(), c.Kind);
    // The PCM stream's sample size is its 4-byte block alignment, so audio positions count sample
    // frames.
    EXPECT_EQ(r.Stream(1).SampleSize, kAudioAlign);

    EXPECT_EQ(r.Length(0), kFrames);
    // With chunks of 100 + 37 * f samples for f from 0 to 9 the total is 1000 + 37 * 45 = 2665
    // samples.
    EXPECT_EQ(r.Length(1), static_cast<int64_t>(sample.Audio.size()) / kAudioAlign);

    // Backwards first, then forwards: both directions must find the same chunks.
    for (int f = kFrames - 1; f >= 0; --f) EXPECT_EQ(ReadFrame(r, 0, f), sample.Frames[f]) << "frame " << f;
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(ReadFrame(r, 0, f), sample.Frames[f]) << "frame " << f;
    // kFrames is one past the last frame, so Locate fails and the helper gives nothing.
    EXPECT_TRUE(ReadFrame(r, 0, kFrames).empty());

    TAVIChunkLocation loc;
    // Sample 5 of chunk 3 locates the whole chunk: it starts at 100 + 137 + 174 = 411 and holds
    // 211 samples, 844 bytes.
    ASSERT_TRUE(r.Locate(1, sample.AudioChunkStarts[3] + 5, loc));
    EXPECT_EQ(loc.FirstSample, sample.AudioChunkStarts[3]);
    EXPECT_EQ(loc.Samples, 100 + 37 * 3);
    EXPECT_EQ(loc.Size, static_cast<uint32_t>((100 + 37 * 3) * kAudioAlign));

    // A read across several chunks, and one cut by the end of the stream.
    const int64_t total = r.Length(1);
    // {50, 900} spans several chunks; {total - 30, 100} asks for 100 but only 30 remain, so 30
    // samples and 120 bytes come back.
    for (const auto& [start, count] :
         std::vector<std::pair<int64_t, int64_t>>{{50, 900}, {total - 30, 100}}) {
        std::vector<uint8_t> buffer(static_cast<size_t>(count * kAudioAlign));
        int32_t bytes = 0;
        int64_t samples = 0;
        ASSERT_TRUE(
            r.Read(1, start, count, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, samples));
        const int64_t expected = std::min(count, total - start);
        ASSERT_EQ(samples, expected);
        EXPECT_EQ(bytes, expected * kAudioAlign);
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + bytes, sample.Audio.begin() + start * kAudioAlign));
    }
    int32_t bytes = 0;
    int64_t samples = 0;
    uint8_t small[64];
    // A read starting at the stream's end finds no chunk and fails.
    EXPECT_FALSE(r.Read(1, total, 1, small, sizeof(small), bytes, samples));
    // The buffer limits fixed-size samples.
    EXPECT_TRUE(r.Read(1, 0, 1000, small, sizeof(small), bytes, samples));
    // 64 bytes of room hold 64 / 4 = 16 samples, although 1000 were asked for.
    EXPECT_EQ(samples, 16);
}

// The last argument turns each case's Name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AVIFileLayoutTest,
    ::testing::Values(
        TLayoutCase{"Idx1Relative", Opt(TTestAVIIndex::Idx1Relative), TAVIIndexKind::Idx1, false},
        TLayoutCase{"Idx1Absolute", Opt(TTestAVIIndex::Idx1Absolute), TAVIIndexKind::Idx1, false},
        TLayoutCase{"Idx1WithoutFlag", Opt(TTestAVIIndex::Idx1Relative, false, false, false),
                    TAVIIndexKind::Idx1, false},
        TLayoutCase{"Idx1RecLists", Opt(TTestAVIIndex::Idx1Relative, true), TAVIIndexKind::Idx1, false},
        TLayoutCase{"Scan", Opt(TTestAVIIndex::None), TAVIIndexKind::Scan, false},
        TLayoutCase{"ScanRecLists", Opt(TTestAVIIndex::None, true), TAVIIndexKind::Scan, false},
        TLayoutCase{"OpenDML", Opt(TTestAVIIndex::OpenDML), TAVIIndexKind::SuperIndex, true},
        TLayoutCase{"OpenDMLWithIdx1", Opt(TTestAVIIndex::OpenDML, false, true), TAVIIndexKind::SuperIndex,
                    true}),
    [](const auto& info) { return std::string(info.param.Name); });

// Frames 0, 3, 6, 9 are key frames, 4 and 5 are dropped (empty) and a palette
// change sits before frame 7.
struct TKeyCase {
    TTestAVIIndex Index;
    std::vector<int64_t> Key;      // FindKey(key) per frame, -1 when none
    std::vector<int64_t> NonEmpty; // FindKey(non-empty) per frame
};

class AVIFileKeyTest : public ::testing::TestWithParam<TKeyCase> {};

// Frames 4 and 5 are written as empty chunks but still count, so the length stays ten; FindKey
// moves the position back to the nearest wanted frame at or before it, as the expected tables
// show.
TEST_P(AVIFileKeyTest, FindsKeyAndNonEmptyFrames) {
    TTestAVIOptions o;
    o.Index = GetParam().Index;
    o.ChunksPerPart = 4;
    TTestAVIWriter w(o);
    w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, 0));
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < kFrames; ++f) {
        // The palette change sits before frame 7's chunk and must neither count as a frame nor
        // shift the later ones.
        if (f == 7) w.AddPaletteChange(0, std::vector<uint8_t>(12, 0x55));
        frames.push_back(f == 4 || f == 5 ? std::vector<uint8_t>()
                                          : test::MakeRGBFrame(f, kWidth, kHeight, 3));
        // Every third frame, 0, 3, 6 and 9, is marked as a key frame.
        w.AddChunk(0, frames.back(), f % 3 == 0);
    }
    test::TScratchDir dir;
    TAVIFileReader r(WriteFile(dir, w.Finish()));
    ASSERT_EQ(r.Length(0), kFrames);
    for (int f = 0; f < kFrames; ++f) {
        int64_t key = f;
        EXPECT_EQ(r.FindKey(0, true, key) ? key : -1, GetParam().Key[f]) << "frame " << f;
        int64_t nonEmpty = f;
        EXPECT_EQ(r.FindKey(0, false, nonEmpty) ? nonEmpty : -1, GetParam().NonEmpty[f]) << "frame " << f;
        // Dropped frames 4 and 5 read back as empty.
        EXPECT_EQ(ReadFrame(r, 0, f), frames[f]) << "frame " << f;
    }
    int64_t beyond = kFrames;
    // Position kFrames is past the end, so FindKey fails.
    EXPECT_FALSE(r.FindKey(0, true, beyond));
}

// For each frame, the key frame at or before it.
const std::vector<int64_t> kIndexedKeys = {0, 0, 0, 3, 3, 3, 6, 6, 6, 9};
// For each frame, the nearest frame with data at or before it; dropped frames 4 and 5 fall back to
// 3.
const std::vector<int64_t> kNonEmpty = {0, 1, 2, 3, 3, 3, 6, 7, 8, 9};

INSTANTIATE_TEST_SUITE_P(Indexes, AVIFileKeyTest,
                         ::testing::Values(TKeyCase{TTestAVIIndex::Idx1Relative, kIndexedKeys, kNonEmpty},
                                           TKeyCase{TTestAVIIndex::OpenDML, kIndexedKeys, kNonEmpty},
                                           // A scan cannot tell key frames: every frame with data is one.
                                           TKeyCase{TTestAVIIndex::None, kNonEmpty, kNonEmpty}));

// ---- damaged and hostile files ----

size_t FindText(const std::string& bytes, const std::string& text, size_t from = 0) {
    // Finds the first occurrence at or after from, and records a failure when there is none.
    const size_t at = bytes.find(text, from);
    EXPECT_NE(at, std::string::npos) << text;
    return at;
}

// Writes v as four little-endian bytes, the byte order of RIFF sizes, over the bytes at position
// at.
void Put32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Each level wraps the previous one, so the innermost list is built first, and each size is set
// once its contents are known, counting everything after the 8-byte id and size.
std::string NestedListsFile(int depth) {
    // RIFF AVI with `depth` nested LIST "AVI " chunks, each descended into.
    std::string inner;
    for (int i = 0; i < depth; ++i) {
        std::string list = "LIST";
        list += std::string(4, '\0');
        list += "AVI ";
        list += inner;
        Put32(list, 4, static_cast<uint32_t>(list.size() - 8));
        inner = list;
    }
    std::string riff = "RIFF" + std::string(4, '\0') + "AVI " + inner;
    Put32(riff, 4, static_cast<uint32_t>(riff.size() - 8));
    return riff;
}

// Every case must be refused at construction with the same message.
TEST(AVIFileTest, StructuralErrorsAreInvalidFiles) {
    const std::string good = MakeSample(Opt(TTestAVIIndex::Idx1Relative)).Bytes;
    const size_t avih = FindText(good, "avih");
    // streamsAt is 24 bytes into the avih data, past its 8-byte chunk header; patching the stream
    // count there makes the header disagree with the stream lists.
    const size_t streamsAt = avih + 8 + 24;

    std::vector<std::pair<std::string, std::string>> cases;
    cases.emplace_back("empty", "");
    cases.emplace_back("short", "RIFF");
    cases.emplace_back("RIFX", "RIFX" + good.substr(4));
    cases.emplace_back("WAVE form", good.substr(0, 8) + "WAVE" + good.substr(12));
    // Zero streams, more than the file holds and the largest 32-bit value are all refused.
    for (uint32_t n : {0u, 100u, 0xFFFFFFFFu}) {
        std::string bad = good;
        Put32(bad, streamsAt, n);
        cases.emplace_back("streams " + std::to_string(n), bad);
    }
    {
        std::string bad = good;
        Put32(bad, streamsAt, 1); // two stream lists for a one-stream header
        cases.emplace_back("more stream lists", bad);
    }
    {
        std::string bad = good;
        Put32(bad, streamsAt, 3); // "movi" arrives after only two stream lists
        cases.emplace_back("fewer stream lists", bad);
    }
    // The cut falls 8 bytes before the "movi" text, dropping the list header that carries it and
    // everything after.
    cases.emplace_back("no movi", good.substr(0, FindText(good, "movi") - 8));
    // Renaming the main header's id leaves a file with no avih chunk.
    cases.emplace_back("no avih", good.substr(0, avih) + "JUNK" + good.substr(avih + 4));
    // 120 nested lists must be refused, so the reader's descent into lists has a limit.
    cases.emplace_back("too deep", NestedListsFile(120));

    test::TScratchDir dir;
    for (const auto& [name, bytes] : cases) {
        const std::string path = WriteFile(dir, bytes);
        try {
            TAVIFileReader r(path);
            ADD_FAILURE() << name << " was accepted";
        } catch (const EAVIFileError& e) {
            EXPECT_STREQ(e.what(), "This is an invalid AVI file.") << name;
        }
    }
}

TEST(AVIFileTest, UnknownStreamIsOutOfBounds) {
    test::TScratchDir dir;
    TAVIFileReader r(WriteFile(dir, MakeSample(Opt(TTestAVIIndex::Idx1Relative)).Bytes));
    try {
        r.Stream(5);
        FAIL();
    } catch (const EAVIFileError& e) {
        EXPECT_STREQ(e.what(), "List index is out of bounds (5)");
    }
    // Stream also takes a stream type; one the file lacks throws instead of giving -1 as
    // StreamIndex does.
    EXPECT_THROW(r.Stream(MakeFourCC("mids")), EAVIFileError);
}

// Sizes larger than what holds them are cut to fit rather than refusing the file, and every frame
// must still read correctly.
TEST(AVIFileTest, SizesBeyondTheFileAreCut) {
    const TSample sample = MakeSample(Opt(TTestAVIIndex::Idx1Relative));
    test::TScratchDir dir;

    // RIFF, strf, strn and idx1 all claim far more than the file holds.
    std::string bad = sample.Bytes;
    // The RIFF size now points far past the end of the file.
    Put32(bad, 4, 0xFFFFFFF0);
    // The audio format is the last chunk of its stream list.
    Put32(bad, FindText(bad, "strf", FindText(bad, "strf") + 1) + 4, 0x7FFFFFF0);
    Put32(bad, FindText(bad, "strn") + 4, 0xFFFFFFF0);
    Put32(bad, FindText(bad, "idx1") + 4, 0xFFFFFFF0);
    TAVIFileReader r(WriteFile(dir, bad));
    ASSERT_EQ(r.StreamCount(), 2);
    EXPECT_EQ(r.Stream(1).Format.size(), 18u); // cut at the end of its stream list
    EXPECT_EQ(r.Stream(0).Name, "Video track");
    EXPECT_EQ(r.Length(0), kFrames);
    for (int f = 0; f < kFrames; ++f) EXPECT_EQ(ReadFrame(r, 0, f), sample.Frames[f]);
}

// Without an index a truncated file is scanned up to the cut, and the partial chunk is kept with
// the bytes present.
TEST(AVIFileTest, TruncatedFileWithoutIndexIsScanned) {
    const TSample sample = MakeSample(Opt(TTestAVIIndex::None));
    // Cut in the middle of frame 6's data.
    size_t at = 0;
    // Stepping seven times finds frame 6's "00db" chunk; the cut keeps its 8-byte header and 20
    // bytes of data.
    for (int f = 0; f <= 6; ++f) at = FindText(sample.Bytes, "00db", at + 1);
    test::TScratchDir dir;
    TAVIFileReader r(WriteFile(dir, sample.Bytes.substr(0, at + 8 + 20)));
    EXPECT_EQ(r.Length(0), 7); // the partial chunk is listed with what it holds
    TAVIChunkLocation loc;
    ASSERT_TRUE(r.Locate(0, 6, loc));
    EXPECT_EQ(loc.Size, 20u);
    EXPECT_EQ(ReadFrame(r, 0, 5), sample.Frames[5]);
}

TEST(AVIFileTest, BrokenSuperIndexFallsBackToScanning) {
    TTestAVIOptions o = Opt(TTestAVIIndex::OpenDML);
    const TSample sample = MakeSample(o);
    test::TScratchDir dir;
    {
        // An absurd count in the video stream's super index. idx1 lists the
        // first part only, so the frames are found by scanning.
        std::string bad = MakeSample(Opt(TTestAVIIndex::OpenDML, false, true)).Bytes;
        // Patches the entry count 4 bytes into the first indx chunk's data, which belongs to the
        // video stream.
        Put32(bad, FindText(bad, "indx") + 8 + 4, 0xFFFFFFFF);
        TAVIFileReader r(WriteFile(dir, bad, "super.avi"));
        EXPECT_TRUE(r.IsOpenDML());
        EXPECT_EQ(r.Stream(0).IndexKind(), TAVIIndexKind::Scan);
        // Only the video stream's index is broken, so the audio stream keeps its super index.
        EXPECT_EQ(r.Stream(1).IndexKind(), TAVIIndexKind::SuperIndex);
        EXPECT_EQ(r.Length(0), kFrames);
        EXPECT_EQ(ReadFrame(r, 0, 9), sample.Frames[9]);
    }
    {
        // A standard index claiming more entries than its chunk holds keeps the real ones.
        std::string bad = sample.Bytes;
        // 0x0FFFFFFF entries cannot fit in the chunk, so only those it holds are used and the
        // stream keeps its super index.
        Put32(bad, FindText(bad, "ix00") + 8 + 4, 0x0FFFFFFF);
        TAVIFileReader r(WriteFile(dir, bad, "standard.avi"));
        EXPECT_EQ(r.Stream(0).IndexKind(), TAVIIndexKind::SuperIndex);
        EXPECT_EQ(r.Length(0), kFrames);
        for (int f = 0; f < kFrames; ++f) EXPECT_EQ(ReadFrame(r, 0, f), sample.Frames[f]);
    }
    {
        // A standard index whose base lies beyond the file cannot be right.
        std::string bad = sample.Bytes;
        // The base is a 64-bit value 12 bytes into the first ix00 chunk's data, patched as two
        // halves to lie far beyond the file.
        const size_t base = FindText(bad, "ix00") + 8 + 12;
        Put32(bad, base, 0xFFFFFFFF);
        Put32(bad, base + 4, 0x7FFFFFFF);
        TAVIFileReader r(WriteFile(dir, bad, "base.avi"));
        // The video index is rejected and the stream is scanned instead.
        EXPECT_EQ(r.Stream(0).IndexKind(), TAVIIndexKind::Scan);
        EXPECT_EQ(ReadFrame(r, 0, 7), sample.Frames[7]);
    }
}

// Each format given here yields a sample size of 0, so the audio stream has no length and can be
// neither located nor read, while the video stream keeps its one frame.
TEST(AVIFileTest, AudioWithoutBlockAlignmentHasNoSamples) {
    for (const auto& format : {std::vector<uint8_t>{1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 0, 0, 16, 0},
                               std::vector<uint8_t>{1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0, 0x7D}}) {
        TTestAVIWriter w;
        w.AddStream(test::MakeVideoStream(kWidth, kHeight, 24, 0));
        auto audio = test::MakePCMAudioStream(2, 8000, 16);
        audio.Format = format;
        w.AddStream(audio);
        w.AddChunk(0, test::MakeRGBFrame(0, kWidth, kHeight, 3));
        w.AddChunk(1, std::vector<uint8_t>(400, 1));
        test::TScratchDir dir;
        TAVIFileReader r(WriteFile(dir, w.Finish()));
        EXPECT_EQ(r.Stream(1).SampleSize, 0);
        EXPECT_EQ(r.Length(1), 0);
        TAVIChunkLocation loc;
        EXPECT_FALSE(r.Locate(1, 0, loc));
        uint8_t buffer[64];
        int32_t bytes = 0;
        int64_t samples = 0;
        EXPECT_FALSE(r.Read(1, 0, 4, buffer, sizeof(buffer), bytes, samples));
        EXPECT_EQ(r.Length(0), 1);
    }
}

TEST(AVIFileTest, ReadWithoutBufferReportsTheChunk) {
    const TSample sample = MakeSample(Opt(TTestAVIIndex::Idx1Absolute));
    test::TScratchDir dir;
    const std::string path = WriteFile(dir, sample.Bytes);
    TAVIFileReader r(path);
    // Without a buffer Read tells what the chunk at the position holds.
    int32_t bytes = 0;
    int64_t samples = 0;
    // Position 10 of chunk 2, which holds 174 samples, leaves 164 to the chunk's end.
    ASSERT_TRUE(r.Read(1, sample.AudioChunkStarts[2] + 10, 1, nullptr, 0, bytes, samples));
    EXPECT_EQ(samples, 100 + 37 * 2 - 10);
    EXPECT_EQ(bytes, samples * kAudioAlign);
    // A video buffer smaller than the frame is refused rather than filled partly.
    std::vector<uint8_t> small(10);
    EXPECT_FALSE(r.Read(0, 0, 1, small.data(), static_cast<int32_t>(small.size()), bytes, samples));
}

// Real files from a Debian package, when it is installed. They are probably
// compressed, so only the structure is checked.
TEST(AVIFileTest, OpensRealFiles) {
    // Collects .avi files of any letter case under the two folders; a missing folder or a
    // directory error ends the search of that folder, not the test.
    std::vector<std::string> files;
    for (const char* root : {"/usr/share/pymecavideo", "/usr/share/python3-mecavideo"}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) continue;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (ext == ".avi" && it->is_regular_file()) files.push_back(it->path().string());
        }
    }
    // With no files the test is skipped rather than passed.
    if (files.empty()) GTEST_SKIP() << "python3-mecavideo is not installed: no real AVI files to open";
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TAVIFileReader r(file);
        EXPECT_GE(r.StreamCount(), 1);
        const int video = r.StreamIndex(streamtypeVIDEO);
        ASSERT_GE(video, 0);
        const int64_t frames = r.Length(video);
        EXPECT_GT(frames, 0);
        int64_t last = frames - 1;
        // Searching back from the last frame must find a frame with data.
        EXPECT_TRUE(r.FindKey(video, false, last));
        // Each file's frame count is recorded in the test output under its path.
        RecordProperty(file, static_cast<int>(frames));
    }
}

} // namespace
} // namespace larkeen
