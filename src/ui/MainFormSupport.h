// What the main window's source files share: text conversions, the probe of
// a chosen file, the busy cursor and the block of control write-backs, and
// the dialog filters.
#pragma once

#include <QApplication>
#include <QString>
#include <string>

#include "app/cli/EncodeCommand.h"
#include "app/job/SourceChoice.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"

namespace larkeen::mainform {

inline const char* const kStreamTypeNames[] = {"Video only", "Audio only", "System (Video only)",
                                               "System (Audio only)", "System (Video+Audio)"};
inline constexpr int kStreamTypeCount = 5;

inline const char* const kProjectFilter = "Larkeen project(*.lkj)|*.lkj|All files(*.*)|*.*";
inline const char* const kProjectSaveFilter =
    "Larkeen project(*.lkj)|*.lkj|Larkeen ext project(*.lkj)|*.lkj|All files(*.*)|*.*";
inline const char* const kConfigFilter = "MPEG configuration file(*.mcf)|*.mcf|All files(*.*)|*.*";
inline const char* const kVideoExtraFilter = "MPEG video stream (*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p)|"
                                             "*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p";
inline const char* const kAudioExtraFilter =
    "MPEG audio stream (*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p)|"
    "*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p";

// The three help entries: Larkeen's pages are its README and the
// command-line help, found beside the program or in the source tree.
inline const char* const kHelpReadme = "README.md";

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString& text) {
    return text.toStdString();
}

inline TSourceFileInfo Probe(const std::string& name, uint32_t types) {
    if (Trim(name).empty()) return {};
    try {
        return ProbeSourceFile(TCXPluginList::GetPluginList(), name, types, ProbeMPEGSourceFile);
    } catch (const std::exception&) {
        return {};
    }
}

// The busy cursor while a command works.
class TBusyCursor {
public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
};

// Blocks the write-back of control edits while the controls are refreshed.
class TUpdateBlock {
public:
    explicit TUpdateBlock(int& counter) : counter_(counter) { ++counter_; }
    ~TUpdateBlock() { --counter_; }

private:
    int& counter_;
};

} // namespace larkeen::mainform
