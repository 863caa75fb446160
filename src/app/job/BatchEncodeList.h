// The batch list: jobs to encode in a row, kept in batch-list files (.lkb,
// root class TLarkeenBatchEncodeList, resource header "JOB", binary form).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"
#include "app/persist/ComponentFiler.h"
#include "app/persist/PersistentValue.h"

namespace larkeen {

class TLargeStream;

constexpr const char* kBatchListFileExt = ".lkb";

class TBatchEncodeItem : public TCollectionItem {
public:
    TBatchEncodeItem() = default;
    TBatchEncodeItem(const TBatchEncodeItem& other);
    TBatchEncodeItem& operator=(const TBatchEncodeItem& other);

    std::string_view ClassName() const override { return "TBatchEncodeItem"; }
    const TPropList& Properties() const override;
    // Copies Job, Encoded and InfomationText; the run flags stay.
    void Assign(const TPersistent& source) override;

    // Copies job into this item's own job.
    void SetJob(const TMPEGEncodeJob& job) { Job.Assign(job); }

    TMPEGEncodeJob Job;
    bool Encoded = false;       // already encoded: runs skip it
    std::string InfomationText; // the last status text

    // Not stored, not copied.
    bool Visited = false;
    bool Running = false;
};

class TBatchEncodeList : public TCollectionOf<TBatchEncodeItem> {
public:
    std::string_view ClassName() const override { return "TBatchEncodeList"; }

    // Loading empties the list first; the items read before an error stay.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TLargeStream& stream);
    void LoadFromBytes(std::span<const uint8_t> bytes);
    // Always the binary form.
    void SaveToFile(const std::string& fileName) const;
    void SaveToStream(TLargeStream& stream) const;
    std::vector<uint8_t> SaveToBytes() const;
};

// The root object of batch-list files.
class TLarkeenBatchEncodeList : public TFilerRootComponent {
public:
    std::string_view ClassName() const override { return "TLarkeenBatchEncodeList"; }
    std::string_view ResourceName() const override { return "JOB"; }
    const TPropList& Properties() const override;

    TBatchEncodeList List;
};

} // namespace larkeen
