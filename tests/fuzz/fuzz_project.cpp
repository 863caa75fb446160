// Project, configuration and batch-list documents from untrusted bytes, in
// either form. Besides "no crash", a document that loads must save and load
// again to the same bytes: the writer and the reader agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "MPEGEncoder/stream/LargeMemoryStream.h"
#include "app/config/MPEGConfigFile.h"
#include "app/job/BatchEncodeList.h"
#include "app/job/MPEGEncodeJob.h"

using namespace larkeen;

namespace {

// Aborts, so the fuzzer reports a broken property as a crash with this input.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Loads a job through a memory stream. Any job that loads must then save, load and save again to
// the same bytes, in binary and in text form.
void Job(std::span<const uint8_t> bytes) {
    TMPEGEncodeJob job;
    try {
        // Through a stream, as files are read.
        TLargeMemoryStream stream;
        // An empty span skips the write and leaves an empty stream for the loader.
        if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Rewinds after writing so the load starts at the first byte.
        stream.SetPosition(0);
        job.LoadFromStream(stream);
    } catch (const Exception&) {
        return;
    }
    // A job that loads has at least one source.
    Check(job.SourceList.Count() >= 1);
    for (bool asText : {false, true}) {
        // The second save is compared with the first, not with the input, because the input may
        // hold bytes the writer does not reproduce.
        const std::vector<uint8_t> saved = job.SaveToBytes(asText);
        TMPEGEncodeJob again;
        // This load is outside the try, so a saved document that fails to load escapes as an
        // exception and fails the run.
        again.LoadFromBytes(saved);
        Check(again.SaveToBytes(asText) == saved);
    }
    // The output name and description are asked for all four output types.
    for (auto type : {MPEGEncodeJob_OutputFileType_MPEG, MPEGEncodeJob_OutputFileType_AVI,
                      MPEGEncodeJob_OutputFileType_WAVE, MPEGEncodeJob_OutputFileType_Graphic}) {
        job.GetOutputDisplayName(type);
        job.GetOutputDescription(type);
    }
}

// Checks the same round trip for a configuration: load, save, load again and compare the two
// saves.
void Config(std::span<const uint8_t> bytes) {
    TMPEGConfig config;
    try {
        LoadMPEGConfigFromBytes(config, bytes);
    } catch (const Exception&) {
        return;
    }
    const std::vector<uint8_t> saved = SaveMPEGConfigToBytes(config, true);
    TMPEGConfig again;
    LoadMPEGConfigFromBytes(again, saved);
    Check(SaveMPEGConfigToBytes(again, true) == saved);
    // The summary text is only built, not checked.
    config.GetSummaryText();
}

// Checks the same round trip for a batch list.
void Batch(std::span<const uint8_t> bytes) {
    TBatchEncodeList list;
    try {
        list.LoadFromBytes(bytes);
    } catch (const Exception&) {
        return;
    }
    const std::vector<uint8_t> saved = list.SaveToBytes();
    TBatchEncodeList again;
    again.LoadFromBytes(saved);
    Check(again.SaveToBytes() == saved);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // The same bytes are tried as each of the three document kinds in turn; each returns quietly
    // when its loader refuses them.
    Job(bytes);
    Config(bytes);
    Batch(bytes);
    return 0;
}
