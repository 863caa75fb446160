// The custom preview size typed by the user, on arbitrary text.
#include <QString>

#include "platform/Exceptions.h"
#include "ui/PreviewGeometry.h"

using namespace larkeen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        if (const std::optional<QSize> parsed = ParsePreviewSizeText(text)) {
            // What was read writes back as the same numbers.
            if (ParsePreviewSizeText(PreviewSizeText(*parsed)) != parsed) __builtin_trap();
        }
    } catch (const EConvertError&) {
    }
    return 0;
}
