#include "app/config/MPEGConfigFile.h"

#include "MPEGEncoder/stream/LargeStream.h"

namespace larkeen {

const TPropList& TMPEGConfigFile::Properties() const {
    using C = TMPEGConfigFile;
    static const TPropList props(TFilerRootComponent::Properties(), {Prop::Object("MPEG", &C::MPEG)});
    return props;
}

namespace {

// Loads into a copy of config and copies back, also after an error.
template <class Load>
void LoadInto(TMPEGConfig& config, Load&& load) {
    TMPEGConfigFile root;
    root.MPEG.Assign(config);
    // The rate model is written only when it is not Standard: a file without
    // it was written for the Standard model, whatever the configuration held.
    root.MPEG.Video.RateModel = MPEGVideoEncoder_RateModel_Standard;
    try {
        load(root);
    } catch (...) {
        config.Assign(root.MPEG);
        throw;
    }
    config.Assign(root.MPEG);
}

} // namespace

void LoadMPEGConfigFromFile(TMPEGConfig& config, const std::string& fileName) {
    LoadInto(config, [&](TMPEGConfigFile& root) { LoadDocumentFromFile(root, fileName); });
}

void LoadMPEGConfigFromStream(TMPEGConfig& config, TLargeStream& stream) {
    LoadInto(config, [&](TMPEGConfigFile& root) { LoadDocumentFromStream(root, stream); });
}

void LoadMPEGConfigFromBytes(TMPEGConfig& config, std::span<const uint8_t> bytes) {
    LoadInto(config, [&](TMPEGConfigFile& root) { LoadDocumentFromBytes(root, bytes); });
}

std::vector<uint8_t> SaveMPEGConfigToBytes(const TMPEGConfig& config, bool asText) {
    TMPEGConfigFile root;
    root.MPEG.Assign(config);
    return SaveDocumentToBytes(root, asText);
}

void SaveMPEGConfigToStream(const TMPEGConfig& config, TLargeStream& stream, bool asText) {
    std::vector<uint8_t> bytes = SaveMPEGConfigToBytes(config, asText);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void SaveMPEGConfigToFile(const TMPEGConfig& config, const std::string& fileName, bool asText) {
    WriteFileReplacing(fileName, SaveMPEGConfigToBytes(config, asText));
}

} // namespace larkeen
