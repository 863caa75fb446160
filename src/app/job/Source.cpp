/*
 * Defines the persisted form of every source setting: each class returns a static TPropList that
 * maps stored names to members. The list is built on first use and shared by all instances. The
 * inverse-telecine list is streamed by hand as a binary property with a little-endian header. Its
 * mode codes go through a translation table, and its readers accept entries longer or shorter than
 * those written here. Force-I-picture items add their two quantizer matrices as binary properties.
 * Custom colour correction exposes its five parameters by index.
 */
#include "app/job/Source.h"

#include <algorithm>

#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// Stored code -> in-memory deinterlace type.
constexpr uint8_t kDeinterlaceExCodeToMode[] = {0, 1, 2, 3, 5, 6, 7, 9, 11, 13, 14, 15, 4, 8, 16, 10, 12};
// Six bytes per entry: a 4-byte frame position, one mode code byte and one flags byte, in that
// order in SaveList.
constexpr size_t kDeinterlaceExEntrySize = 6;
constexpr size_t kDeinterlaceExGrowth = 1024;

// The data must match the matrix size exactly; otherwise an EReadError is thrown and the matrix is
// left untouched.
void ReadMatrix(TQuantizeMatrix& matrix, std::span<const uint8_t> data) {
    if (data.size() != matrix.size()) throw EReadError("Invalid quantizer matrix data");
    std::copy(data.begin(), data.end(), matrix.begin());
}

// Reads least significant byte first: bytes 01 02 00 00 give 513. The top byte is widened to
// uint32 before the 24-bit shift so that it cannot reach the sign bit of int.
uint32_t GetLE32(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint32_t>(d[at] | d[at + 1] << 8 | d[at + 2] << 16 |
                                 static_cast<uint32_t>(d[at + 3]) << 24);
}

// Writes least significant byte first, the counterpart of GetLE32.
void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace

// ---- Range, arrangement, clipping ----------------------------------------------------

const TPropList& TMPEGEncodeJob_Source_Range::Properties() const {
    using C = TMPEGEncodeJob_Source_Range;
    // The static list is built once, on first call, and returned by reference to every instance;
    // the strings are the names used in stored files.
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled),
        Prop::Double("StartTime", &C::StartTime),
        Prop::Double("EndTime", &C::EndTime),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Video_ImageArrange::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_ImageArrange;
    static const TPropList props{
        Prop::Enum("ArrangeType", &C::ArrangeType),
        Prop::Int("Width", &C::Width),
        Prop::Int("Height", &C::Height),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Video_Clipping::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_Clipping;
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled),
        Prop::Int("Left", &C::Left),
        Prop::Int("Right", &C::Right),
        Prop::Int("Top", &C::Top),
        Prop::Int("Bottom", &C::Bottom),
        Prop::Bool("LeftMask", &C::LeftMask),
        Prop::Bool("RightMask", &C::RightMask),
        Prop::Bool("TopMask", &C::TopMask),
        Prop::Bool("BottomMask", &C::BottomMask),
    };
    return props;
}

// ---- Inverse-telecine list --------------------------------------------------------------

uint8_t DeinterlaceExCodeToMode(uint8_t code) {
    // Codes past the end of the table read as mode 0 instead of indexing out of bounds.
    return code < std::size(kDeinterlaceExCodeToMode) ? kDeinterlaceExCodeToMode[code] : 0;
}

uint8_t DeinterlaceExModeToCode(uint8_t mode) {
    // A linear search that returns the first code mapped to the mode. A mode missing from the
    // table is saved as code 0, so it reads back as mode 0.
    for (uint8_t code = 0; code < std::size(kDeinterlaceExCodeToMode); ++code)
        if (kDeinterlaceExCodeToMode[code] == mode) return code;
    return 0;
}

const TMPEGEncodeJob_Source_Video_DeinterlaceEx::TItem&
TMPEGEncodeJob_Source_Video_DeinterlaceEx::Items(int index) const {
    // The bounds check lives only in the const overload; the non-const one reuses it.
    if (index < 0 || index >= Count()) throw EListError(Format("List index is out of bounds (%d)", index));
    return items_[static_cast<size_t>(index)];
}

TMPEGEncodeJob_Source_Video_DeinterlaceEx::TItem&
TMPEGEncodeJob_Source_Video_DeinterlaceEx::Items(int index) {
    // Casting const away here is sound because *this is itself non-const in this overload.
    return const_cast<TItem&>(std::as_const(*this).Items(index));
}

void TMPEGEncodeJob_Source_Video_DeinterlaceEx::Add(const TItem& item) {
    // Capacity grows in fixed steps of 1024 (0, 1024, 2048, …) instead of the vector's own growth,
    // matching the reserve in LoadList.
    if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() + kDeinterlaceExGrowth);
    items_.push_back(item);
}

std::vector<uint8_t> TMPEGEncodeJob_Source_Video_DeinterlaceEx::SaveList() const {
    std::vector<uint8_t> out;
    // An 8-byte header plus six bytes per entry: 10 entries take 68 bytes.
    out.reserve(8 + items_.size() * kDeinterlaceExEntrySize);
    PutLE32(out, kDeinterlaceExEntrySize);
    PutLE32(out, static_cast<uint32_t>(items_.size()));
    for (const TItem& item : items_) {
        // A negative position is kept as its 32-bit pattern and restored by the int32 cast in
        // LoadList.
        PutLE32(out, static_cast<uint32_t>(item.FramePosition));
        out.push_back(DeinterlaceExModeToCode(item.Mode));
        out.push_back(item.Flags);
    }
    return out;
}

void TMPEGEncodeJob_Source_Video_DeinterlaceEx::LoadList(std::span<const uint8_t> data) {
    if (data.size() < 8) throw EReadError("Invalid inverse telecine list");
    // Both header fields are read as signed, so values of 2^31 and up turn negative and are
    // rejected on the next line.
    const auto entrySize = static_cast<int32_t>(GetLE32(data, 0));
    const auto count = static_cast<int32_t>(GetLE32(data, 4));
    if (entrySize <= 0 || count < 0) throw EReadError("Invalid inverse telecine list");
    // Larger entries of newer writers keep only the fields known here; older
    // shorter ones fill a zeroed entry from the front.
    const uint64_t stride = static_cast<uint64_t>(entrySize);
    // The product is taken in 64 bits so a large count cannot wrap past the check. Entry size 8
    // with count 3 needs 24 bytes after the header, 32 in total.
    if (stride * static_cast<uint64_t>(count) > data.size() - 8)
        throw EReadError("Invalid inverse telecine list");
    // An entry of 4 bytes copies only the position, leaving mode code 0 and flags 0. An entry of
    // 10 bytes copies its first six and skips the rest.
    const size_t used = std::min<size_t>(static_cast<size_t>(entrySize), kDeinterlaceExEntrySize);
    std::vector<TItem> items;
    // Rounds capacity up to the next multiple of 1024 above count, as Add would: 1500 entries
    // reserve 2048, and exactly 1024 also reserves 2048.
    items.reserve((static_cast<size_t>(count) / kDeinterlaceExGrowth + 1) * kDeinterlaceExGrowth);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t raw[kDeinterlaceExEntrySize] = {};
        // Entry i starts at byte 8 + i × stride of the data.
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(8 + stride * static_cast<uint64_t>(i)), used, raw);
        TItem item;
        item.FramePosition = static_cast<int32_t>(GetLE32(raw, 0));
        item.Mode = DeinterlaceExCodeToMode(raw[4]);
        item.Flags = raw[5];
        items.push_back(item);
    }
    // The list is replaced only after every entry is decoded, so a rejected header leaves the old
    // list in place.
    items_ = std::move(items);
}

void TMPEGEncodeJob_Source_Video_DeinterlaceEx::DefineProperties(TFiler& filer) {
    // Loading and saving go through LoadList and SaveList, so file data gets the same header
    // checks as any other caller.
    filer.DefineBinaryProperty(
        "List", [this](std::span<const uint8_t> d) { LoadList(d); }, [this] { return SaveList(); }, true);
}

// ---- Items --------------------------------------------------------------------------

const TPropList& TMPEGEncodeJob_Source_Video_GhostReductionItem::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_GhostReductionItem;
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled),  Prop::Enum("Method", &C::Method),
        Prop::Int("Offset", &C::Offset),     Prop::Int("Scale", &C::Scale),
        Prop::Int("UniqueID", &C::UniqueID),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_ColorCorrection_Custom;
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled), Prop::Enum("ColorSpace", &C::ColorSpace),
        Prop::Enum("Method", &C::Method),   Prop::Bool("SynchronizeValue", &C::SynchronizeValue),
        Prop::Int("Param1", &C::Param1),    Prop::Int("Param2", &C::Param2),
        Prop::Int("Param3", &C::Param3),    Prop::Int("Param4", &C::Param4),
        Prop::Int("Param5", &C::Param5),
    };
    return props;
}

// Index 0..4 selects Param1..Param5; any other index reads as 0.
int TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::Param(int index) const {
    switch (index) {
    case 0:
        return Param1;
    case 1:
        return Param2;
    case 2:
        return Param3;
    case 3:
        return Param4;
    case 4:
        return Param5;
    default:
        return 0;
    }
}

void TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::SetParam(int index, int value) {
    // An index outside 0..4 is ignored, so no parameter changes.
    int* params[] = {&Param1, &Param2, &Param3, &Param4, &Param5};
    if (index >= 0 && index < 5) *params[index] = value;
}

const TPropList& TMPEGEncodeJob_Source_Video_ColorCorrection::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_ColorCorrection;
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled),           Prop::Int("Brightness", &C::Brightness),
        Prop::Int("Contrast", &C::Contrast),          Prop::Int("Gamma", &C::Gamma),
        Prop::Int("RedContrast", &C::RedContrast),    Prop::Int("BlueContrast", &C::BlueContrast),
        Prop::Bool("EnableCustom", &C::EnableCustom), Prop::Collection("Customs", &C::Customs),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Video_ForceIPictItem::Properties() const {
    using C = TMPEGEncodeJob_Source_Video_ForceIPictItem;
    // BitRateType is tied to BitRateTypeStored, which holds only while BitRate is above 0.
    static const TPropList props{
        Prop::Int("FrameNumber", &C::FrameNumber),
        Prop::Bool("ForcePictType", &C::ForcePictType).Default(true),
        Prop::Enum("PictType", &C::PictType),
        Prop::Int("BitRate", &C::BitRate).Default(0),
        Prop::Enum("BitRateType", &C::BitRateType).Stored(&C::BitRateTypeStored),
        Prop::Bool("IPStillImage", &C::IPStillImage).Default(false),
        Prop::Double("FrameQuality", &C::FrameQuality),
        Prop::Bool("ForceQuantizeMatrix", &C::ForceQuantizeMatrix),
    };
    return props;
}

void TMPEGEncodeJob_Source_Video_ForceIPictItem::DefineProperties(TFiler& filer) {
    // Each matrix is saved as its raw bytes and must read back at exactly the matrix size, or
    // ReadMatrix throws.
    filer.DefineBinaryProperty(
        "QuantizeMatrix_Intra", [this](std::span<const uint8_t> d) { ReadMatrix(QuantizeMatrix_Intra, d); },
        [this] { return std::vector<uint8_t>(QuantizeMatrix_Intra.begin(), QuantizeMatrix_Intra.end()); },
        ForceQuantizeMatrix);
    filer.DefineBinaryProperty(
        "QuantizeMatrix_NonIntra",
        [this](std::span<const uint8_t> d) { ReadMatrix(QuantizeMatrix_NonIntra, d); },
        [this] {
            return std::vector<uint8_t>(QuantizeMatrix_NonIntra.begin(), QuantizeMatrix_NonIntra.end());
        },
        ForceQuantizeMatrix);
}

// ---- Video and audio ------------------------------------------------------------------

const TPropList& TMPEGEncodeJob_Source_Video::Properties() const {
    using C = TMPEGEncodeJob_Source_Video;
    // Nested settings (range, arrangement, inverse-telecine list, clipping, colour correction) are
    // Object properties streamed through their own lists, and repeated items are Collections.
    static const TPropList props{
        Prop::String("SourceFileName", &C::SourceFileName),
        Prop::Object("SourceRange", &C::SourceRange),
        Prop::Bool("InterlaceImage", &C::InterlaceImage),
        Prop::Bool("TopFieldFirst", &C::TopFieldFirst),
        Prop::Cardinal("AspectRatio", &C::AspectRatio),
        Prop::Object("ImageArrange", &C::ImageArrange),
        Prop::Bool("EnableNoiseReduction", &C::EnableNoiseReduction),
        Prop::Int("NoiseReduction", &C::NoiseReduction),
        Prop::Int("NoiseReductionRange", &C::NoiseReductionRange),
        Prop::Int("NoiseReduction3D", &C::NoiseReduction3D),
        Prop::Bool("NoiseReduction3DHiCQ", &C::NoiseReduction3DHiCQ),
        Prop::Bool("EnableEdgePower", &C::EnableEdgePower),
        Prop::Int("EdgePowerX", &C::EdgePowerX),
        Prop::Int("EdgePowerY", &C::EdgePowerY),
        Prop::Bool("EdgePowerField", &C::EdgePowerField),
        Prop::Bool("EnableDeinterlace", &C::EnableDeinterlace),
        Prop::Enum("Deinterlace", &C::Deinterlace),
        Prop::Bool("EnableDeinterlaceEx", &C::EnableDeinterlaceEx),
        Prop::Object("DeinterlaceEx", &C::DeinterlaceEx),
        Prop::Int("DeinterlaceEx_FrameRate1", &C::DeinterlaceEx_FrameRate1),
        Prop::Int("DeinterlaceEx_FrameRate2", &C::DeinterlaceEx_FrameRate2),
        Prop::Object("Clipping", &C::Clipping),
        Prop::Bool("EnableGhostReduction", &C::EnableGhostReduction),
        Prop::Collection("GhostReduction", &C::GhostReduction),
        Prop::Object("ColorCorrection", &C::ColorCorrection),
        Prop::Bool("EnableForceIPict", &C::EnableForceIPict),
        Prop::Collection("ForceIPict", &C::ForceIPict),
        Prop::Bool("AutoForceIPict", &C::AutoForceIPict),
        Prop::Bool("Enable32Pulldown", &C::Enable32Pulldown),
        Prop::Bool("NoConvertFrameRate", &C::NoConvertFrameRate),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Audio_Effect::Properties() const {
    using C = TMPEGEncodeJob_Source_Audio_Effect;
    static const TPropList props{
        Prop::Bool("Enabled", &C::Enabled),        Prop::Bool("EnableVolume", &C::EnableVolume),
        Prop::Double("Volume", &C::Volume),        Prop::Bool("EnableFadeIn", &C::EnableFadeIn),
        Prop::Int("FadeInTime", &C::FadeInTime),   Prop::Bool("EnableFadeOut", &C::EnableFadeOut),
        Prop::Int("FadeOutTime", &C::FadeOutTime),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source_Audio::Properties() const {
    using C = TMPEGEncodeJob_Source_Audio;
    static const TPropList props{
        Prop::String("SourceFileName", &C::SourceFileName),
        Prop::Object("SourceRange", &C::SourceRange),
        Prop::Object("Effect", &C::Effect),
    };
    return props;
}

const TPropList& TMPEGEncodeJob_Source::Properties() const {
    using C = TMPEGEncodeJob_Source;
    // One source entry pairs a video setting and an audio setting, each streamed as a nested
    // object.
    static const TPropList props{
        Prop::Object("Video", &C::Video),
        Prop::Object("Audio", &C::Audio),
    };
    return props;
}

} // namespace larkeen
