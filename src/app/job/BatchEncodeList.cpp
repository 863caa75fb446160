/*
 * Copies batch items and moves batch lists to and from the document form. Every load or save goes
 * through a TLarkeenBatchEncodeList root object. Loads fill a fresh root through the component
 * filer and copy its List into this list; saves copy this list into a fresh root and serialize it.
 * Item copies carry only the stored fields.
 */
#include "app/job/BatchEncodeList.h"

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

TBatchEncodeItem::TBatchEncodeItem(const TBatchEncodeItem& other)
    : TCollectionItem(other), Job(other.Job), Encoded(other.Encoded), InfomationText(other.InfomationText) {}

TBatchEncodeItem& TBatchEncodeItem::operator=(const TBatchEncodeItem& other) {
    // Leaves the base part and the run flags of this item untouched.
    if (this != &other) {
        Job = other.Job;
        Encoded = other.Encoded;
        InfomationText = other.InfomationText;
    }
    return *this;
}

void TBatchEncodeItem::Assign(const TPersistent& source) {
    // Another batch item is copied through operator=; any other source goes to the base Assign.
    if (const auto* src = dynamic_cast<const TBatchEncodeItem*>(&source)) {
        *this = *src;
        return;
    }
    TCollectionItem::Assign(source);
}

const TPropList& TBatchEncodeItem::Properties() const {
    using C = TBatchEncodeItem;
    // Built once and shared by every item. These names are the keys written to files, so renaming
    // one changes what older files load into.
    static const TPropList props{
        Prop::Object("Job", &C::Job),
        Prop::Bool("Encoded", &C::Encoded),
        Prop::String("InfomationText", &C::InfomationText),
    };
    return props;
}

const TPropList& TLarkeenBatchEncodeList::Properties() const {
    using C = TLarkeenBatchEncodeList;
    static const TPropList props(TFilerRootComponent::Properties(), {Prop::Collection("List", &C::List)});
    return props;
}

namespace {

template <class Load>
void LoadInto(TBatchEncodeList& list, Load&& load) {
    // A fresh root for each load, so the list is replaced, not appended to.
    TLarkeenBatchEncodeList root; // starts empty
    auto take = [&] {
        list.Assign(root.List);
        // Also runs after a partial load, so items read before an error are handled the same way.
        for (int i = 0; i < list.Count(); ++i) list[i].Job.Source(); // every job keeps one source
    };
    try {
        load(root);
    } catch (...) {
        take();
        throw;
    }
    take();
}

} // namespace

void TBatchEncodeList::LoadFromFile(const std::string& fileName) {
    LoadInto(*this, [&](TLarkeenBatchEncodeList& root) { LoadDocumentFromFile(root, fileName); });
}

void TBatchEncodeList::LoadFromStream(TLargeStream& stream) {
    LoadInto(*this, [&](TLarkeenBatchEncodeList& root) { LoadDocumentFromStream(root, stream); });
}

void TBatchEncodeList::LoadFromBytes(std::span<const uint8_t> bytes) {
    LoadInto(*this, [&](TLarkeenBatchEncodeList& root) { LoadDocumentFromBytes(root, bytes); });
}

std::vector<uint8_t> TBatchEncodeList::SaveToBytes() const {
    TLarkeenBatchEncodeList root;
    root.List.Assign(*this);
    return SaveDocumentToBytes(root, false);
}

void TBatchEncodeList::SaveToStream(TLargeStream& stream) const {
    std::vector<uint8_t> bytes = SaveToBytes();
    // The size is cast to int32_t for WriteBuffer.
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TBatchEncodeList::SaveToFile(const std::string& fileName) const {
    WriteFileReplacing(fileName, SaveToBytes());
}

} // namespace larkeen
