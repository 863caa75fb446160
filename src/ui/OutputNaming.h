// The rules behind the main window's file names: the default extension of an
// output stream type, the file-dialog filters of the MPEG destination, the
// name the destination dialog suggests, and the extension change that
// follows a change of the output stream type. Plain functions, no widgets.
#pragma once

#include <QStringList>
#include <string>

#include "app/config/MPEGConfig.h"

namespace larkeen {

// "m1v"/"m2v" for video only, "mpa"/"mp2"/"mp3" by layer for audio only,
// "mpg" for the system types (no dot).
std::string DefaultOutputExtension(const TMPEGConfig& config);

// The destination dialog's filter in "description|patterns|..." form: the
// entry of the stream type, then "All files (*.*)|*.*".
std::string MPEGDestinationFilter(const TMPEGConfig& config);

// "description|patterns|..." as Qt file-dialog filters: "description (p1 p2)";
// "*.*" becomes "*", since Linux file names need no dot.
QStringList ToQtFileFilters(const std::string& filter);

// The name the MPEG destination dialog suggests: with a previous file in the
// dialog, its folder and the output's file name (or "Untitled" and the
// default extension when the project has no output); otherwise that file
// name alone.
std::string SuggestDestinationName(const std::string& previousDialogFile, const std::string& outputFileName,
                                   const std::string& defaultExtension);

// The output name after a stream-type change: the default extension of the
// new type when the name has both a folder and a file name, else unchanged.
std::string OutputNameForStreamType(const std::string& outputFileName, const TMPEGConfig& config);

} // namespace larkeen
