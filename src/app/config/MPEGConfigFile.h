// MPEG configuration files (.mcf): one TMPEGConfig under the root class
// TMPEGConfigFile, resource header "MPEG", binary or text form. Loading does
// not reset the configuration: what the file lacks keeps its value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/config/MPEGConfig.h"
#include "app/persist/ComponentFiler.h"

namespace larkeen {

class TLargeStream;

constexpr const char* kMPEGConfigFileExt = ".mcf";

class TMPEGConfigFile : public TFilerRootComponent {
public:
    std::string_view ClassName() const override { return "TMPEGConfigFile"; }
    std::string_view ResourceName() const override { return "MPEG"; }
    const TPropList& Properties() const override;

    TMPEGConfig MPEG;
};

// Properties read before an error keep their new values.
void LoadMPEGConfigFromFile(TMPEGConfig& config, const std::string& fileName);
void LoadMPEGConfigFromStream(TMPEGConfig& config, TLargeStream& stream);
void LoadMPEGConfigFromBytes(TMPEGConfig& config, std::span<const uint8_t> bytes);
void SaveMPEGConfigToFile(const TMPEGConfig& config, const std::string& fileName, bool asText);
void SaveMPEGConfigToStream(const TMPEGConfig& config, TLargeStream& stream, bool asText);
std::vector<uint8_t> SaveMPEGConfigToBytes(const TMPEGConfig& config, bool asText);

} // namespace larkeen
