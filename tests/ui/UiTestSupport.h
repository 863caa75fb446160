// Helpers of the desktop program's tests: prompts that answer from a script
// and record what was asked, source clips, projects, and the decode check
// every written stream gets.
#pragma once

#include <QSignalSpy>
#include <functional>
#include <string>
#include <vector>

#include "app/job/MPEGEncodeJob.h"
#include "support/TestFiles.h"
#include "ui/AVISaveRules.h"
#include "ui/MainForm.h"
#include "ui/UiPrompts.h"

namespace larkeen::test {

class TScriptedPrompts : public TUiPrompts {
public:
    // Answers.
    bool Ok = false;                   // AskOkCancel and AskYesNo
    std::optional<QString> SaveAnswer; // SaveFile (none: cancel)
    int SaveFilterIndex = 0;
    std::optional<QString> OpenAnswer; // OpenFile (none: cancel)
    std::optional<QString> TextAnswer; // AskText (none: cancel)
    bool CountdownRunsOut = false;
    // SaveAVIFile: edits the settings the dialog was given and names the
    // file; none (or no answer at all): cancel.
    std::function<std::optional<QString>(TAVISaveSettings&)> AVIAnswer;

    // What happened.
    QStringList Errors, Informations, Questions, Urls;
    std::vector<TFileDialogRequest> SaveRequests, OpenRequests, AVIRequests;
    std::vector<TAVISaveSettings> AVISettingsShown;
    int Beeps = 0, Countdowns = 0, ShutDowns = 0, Abouts = 0;

    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    void ShowInformation(QWidget*, const QString&, const QString& text) override { Informations << text; }
    bool AskOkCancel(QWidget*, const QString&, const QString& text) override {
        Questions << text;
        return Ok;
    }
    bool AskYesNo(QWidget*, const QString&, const QString& text) override {
        Questions << text;
        return Ok;
    }
    std::optional<QString> OpenFile(QWidget*, const TFileDialogRequest& request) override {
        OpenRequests.push_back(request);
        return OpenAnswer;
    }
    std::optional<TFileDialogResult> SaveFile(QWidget*, const TFileDialogRequest& request) override {
        SaveRequests.push_back(request);
        if (!SaveAnswer) return std::nullopt;
        return TFileDialogResult{*SaveAnswer, SaveFilterIndex};
    }
    std::optional<QString> SaveAVIFile(QWidget*, const TFileDialogRequest& request,
                                       TAVISaveSettings& settings) override {
        AVIRequests.push_back(request);
        AVISettingsShown.push_back(settings);
        if (!AVIAnswer) return std::nullopt;
        return AVIAnswer(settings);
    }
    std::optional<QString> AskText(QWidget*, const QString&, const QString&, const QString&,
                                   const QStringList&) override {
        return TextAnswer;
    }
    void OpenUrl(const QUrl& url) override { Urls << url.toString(); }
    void ShowAbout(QWidget*) override { ++Abouts; }
    void Beep() override { ++Beeps; }
    bool ShutdownCountdown(QWidget*) override {
        ++Countdowns;
        return CountdownRunsOut;
    }
    void ShutDownComputer(QWidget*) override { ++ShutDowns; }
};

// The program's modules with only the real readers enabled.
void InitializeUiTests();

// An uncompressed AVI (24-bit video at 29.97 fps, 16-bit stereo sound at
// 44.1 kHz) of `frames` moving test pictures.
std::string MakeClip(const TScratchDir& dir, const std::string& name, int width, int height, int frames);
// A 44.1 kHz stereo wave file of `seconds` seconds.
std::string MakeWave(const TScratchDir& dir, const std::string& name, double seconds);
// A project encoding video (and its sound) with the template into output.
TMPEGEncodeJob MakeProject(const std::string& video, const std::string& templateName,
                           const std::string& output);

// The longest time one event took to handle since the last reset (the test
// program's application times them).
void ResetLongestDispatch();
qint64 LongestDispatchMs();

// How the event loop fared while it waited.
struct TLoopTimes {
    qint64 LongestBusyMs = 0; // the longest time one event took to handle (waits for a processor left out)
    qint64 LongestTimerGapMs = 0; // the longest time between two runs of a 10 ms timer
    qint64 WindowCpuMs = 0;       // processor time of the window's thread meanwhile
    qint64 WallMs = 0;
};

// Runs the event loop until the window's encode ends (at most timeoutMs).
bool WaitForEncodeEnd(TMainForm& form, int timeoutMs, TLoopTimes* times = nullptr);

// FFmpeg (-err_detect explode) decodes the file without a word and mpeg2dec
// decodes its video; the number of pictures mpeg2dec gave.
int ExpectDecodes(const std::string& file, int width, int height, const TScratchDir& dir);

} // namespace larkeen::test
