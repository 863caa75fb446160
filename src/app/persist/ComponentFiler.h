// Writing persistable objects as documents and reading them back: the root
// component, the property walk in both directions, the loading rule (binary
// form first, then the text form) and file saving that never leaves a partly
// written file behind.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/persist/ComponentStream.h"
#include "app/persist/Persistent.h"

namespace larkeen {

class TLargeStream;

// The root object of a document. Its two inherited properties: Name, never
// written, and Tag, written only when it is not 0. Subclasses add the one
// published property that holds the document (e.g. "Job").
class TFilerRootComponent : public TPersistent {
public:
    const TPropList& Properties() const override;
    // The name of the resource header in the binary file form.
    virtual std::string_view ResourceName() const = 0;

    std::string Name;
    int Tag = 0;

private:
    bool NameStored() const { return false; }
};

// The tree a writer puts into a file for root; the class name is root's.
TFilerObject ObjectToFilerObject(const TPersistent& root);
// The component stream ("TPF0" ...) of root, without resource header.
std::vector<uint8_t> WriteComponentStream(const TPersistent& root);

// A property of a document has a value it cannot take: "invalid value VALUE
// for NAME" (reading a file puts "FILE: " in front).
class EFilerPropertyError : public EReadError {
public:
    using EReadError::EReadError;
};

// Sets the property a file entry names, resolved as a path from root. Unknown
// names are skipped (files of other versions); a value of the wrong type or
// one the property refuses (an unknown enumeration name, an integer out of
// range) raises EFilerPropertyError rather than leaving the default in place.
// A collection is emptied and gets one new item per item of the value.
void ApplyFilerProperty(TPersistent& root, const TFilerProperty& property);

// Reads a component stream into root, applying each property as it is read,
// so that the properties before a malformed spot keep their new values.
// Returns the bytes used; raises EReadError for a malformed stream.
size_t ReadComponentStream(std::span<const uint8_t> componentStream, TPersistent& root);

// Documents as files: the binary form is the resource header with the root's
// resource name and the component stream; the text form the stream's text.
std::vector<uint8_t> SaveDocumentToBytes(const TFilerRootComponent& root, bool asText);
void SaveDocumentToStream(const TFilerRootComponent& root, TLargeStream& stream, bool asText);
// Writes a new file beside fileName and moves it over fileName only when it
// is complete, so that a failed save leaves the old file as it was.
void SaveDocumentToFile(const TFilerRootComponent& root, const std::string& fileName, bool asText);

// Loads either form from the bytes: the binary form (with or without the
// resource header) when they begin like it, else the text form, which is
// converted to the binary stream and read. A malformed binary document
// raises its reading error (EReadError), a text document its syntax error
// (EParserError). Returns the bytes used.
size_t LoadDocumentFromBytes(TFilerRootComponent& root, std::span<const uint8_t> bytes);
// From the stream's position to its end; the position ends after the document.
void LoadDocumentFromStream(TFilerRootComponent& root, TLargeStream& stream);
// The file is opened for reading with writers denied (EFOpenError when it cannot be).
void LoadDocumentFromFile(TFilerRootComponent& root, const std::string& fileName);

// Documents above this size are refused ("The file is too large").
constexpr int64_t kMaxDocumentSize = int64_t{256} << 20;

// Replaces fileName by bytes through a temporary file in the same folder that
// is renamed over it; on any failure the temporary file is removed, the old
// file stays and EFCreateError / EWriteError is raised.
void WriteFileReplacing(const std::string& fileName, std::span<const uint8_t> bytes);

} // namespace larkeen
