/*
 * Converts the "description|patterns|..." filter strings used by the main window's dialogs into Qt
 * file-dialog filters. It also builds the MPEG destination filter from the configured output
 * stream type and suggests destination names. When the stream type changes, it moves the output
 * name to the new default extension. Each function is pure: it takes strings and a TMPEGConfig,
 * and the main window passes the results to its dialogs.
 */
#include "ui/OutputNaming.h"

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "app/job/SourceChoice.h"
#include "platform/Files.h"

namespace larkeen {

namespace {

// Splits at every '|' and keeps empty pieces, so "a|b|" gives "a", "b", "". The loop ends only
// when no further bar is found, so the last piece is always pushed.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) return parts;
        start = bar + 1;
    }
}

// Only these two system stream types get the MPEG-2 program-stream filter; every other system type
// falls back to the MPEG-1 system filter.
bool IsMPEG2System(TMPEGSystemEncoder_StreamType type) {
    return type == MPEGSystemEncoder_StreamType_MPEG2_Program ||
           type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
}

} // namespace

std::string DefaultOutputExtension(const TMPEGConfig& config) {
    // substr(1) drops the first character of OutputExtension's result, which gives the dot-less
    // forms listed in the header, such as "m2v" or "mpg".
    return OutputExtension(config).substr(1);
}

std::string MPEGDestinationFilter(const TMPEGConfig& config) {
    std::string entry;
    // The video and audio cases look at their own encoder's stream type, while every other output
    // type is treated as a system stream.
    switch (config.OutputStreamType) {
    case MPEG_OutputStreamType_VideoOnly:
        entry = config.Video.StreamType == MPEGVideoEncoder_StreamType_MPEG2
                    ? "MPEG-2 video stream (*.m2v)|*.m2v"
                    : "MPEG-1 video stream (*.m1v)|*.m1v";
        break;
    case MPEG_OutputStreamType_AudioOnly:
        switch (config.Audio.StreamType) {
        case MPEGAudioEncoder_StreamType_MPEG1_Layer1:
            entry = "MPEG audio stream (*.mpa)|*.mpa";
            break;
        case MPEGAudioEncoder_StreamType_MPEG1_Layer3:
            entry = "MPEG audio stream (*.mp3)|*.mp3";
            break;
        // Every audio stream type other than Layer 1 and Layer 3 gets the .mp2 entry.
        default:
            entry = "MPEG audio stream (*.mp2)|*.mp2";
        }
        break;
    default:
        entry = IsMPEG2System(config.System.StreamType)
                    ? "MPEG-2 program stream (*.m2p;*.mpg;*.mpeg)|*.m2p;*.mpg;*.mpeg"
                    : "MPEG-1 system stream (*.mpg;*.mpeg)|*.mpg;*.mpeg";
    }
    // Every filter ends with an "All files" pair, so ToQtFileFilters always yields at least two
    // entries here.
    return entry + "|All files (*.*)|*.*";
}

QStringList ToQtFileFilters(const std::string& filter) {
    const std::vector<std::string> parts = SplitBars(filter);
    QStringList filters;
    // Takes pieces in description/pattern pairs; a trailing description with no patterns is
    // dropped.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string label = parts[i];
        // The description may name its patterns itself: Qt takes them from
        // the last parentheses, so they are written once, Qt's way.
        if (const size_t open = label.rfind('('); open != std::string::npos && label.back() == ')')
            label.erase(open);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        QStringList patterns;
        for (const QString& p : QString::fromStdString(parts[i + 1]).split(';', Qt::SkipEmptyParts))
            patterns << (p.trimmed() == "*.*" ? QStringLiteral("*") : p.trimmed());
        filters << QString::fromStdString(label) + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

std::string SuggestDestinationName(const std::string& previousDialogFile, const std::string& outputFileName,
                                   const std::string& defaultExtension) {
    std::string name = ExtractFileName(outputFileName);
    // With no output name yet, the suggestion becomes "Untitled." plus the extension, for example
    // "Untitled.m2v".
    if (name.empty()) name = "Untitled." + defaultExtension;
    if (previousDialogFile.empty()) return name;
    // Example: a previous file "/v/old.mpg" and the output "/w/new.mpg" give "/v/new.mpg", so the
    // folder comes from the dialog's last use and the name comes from the project.
    return ExtractFilePath(previousDialogFile) + name;
}

std::string OutputNameForStreamType(const std::string& outputFileName, const TMPEGConfig& config) {
    // A bare file name, or a path with no file name, is returned as it is, so only full paths get
    // their extension changed.
    if (ExtractFilePath(outputFileName).empty() || ExtractFileName(outputFileName).empty())
        return outputFileName;
    return ChangeFileExt(outputFileName, "." + DefaultOutputExtension(config));
}

} // namespace larkeen
