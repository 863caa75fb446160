// Every question, message, file dialog and outside service the main window
// uses goes through one object, so a test can answer them without a person
// (and without starting a browser).
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace larkeen {

struct TAVISaveSettings;

struct TFileDialogRequest {
    QString Caption;
    QStringList Filters; // Qt form: "Description (*.a *.b)"
    QString Directory;   // where the dialog starts
    QString FileName;    // suggested name (save) or current file (open)
    QString DefaultSuffix;
    int SelectedFilter = 0; // the filter entry shown first
    bool Multiple = false;  // open: several files, one per line
};

struct TFileDialogResult {
    QString File;
    int FilterIndex = 0; // the filter entry chosen
};

class TUiPrompts {
public:
    virtual ~TUiPrompts() = default;

    // A modal error box captioned "Larkeen".
    virtual void ShowError(QWidget* parent, const QString& text);
    virtual void ShowInformation(QWidget* parent, const QString& caption, const QString& text);
    // True for OK/Yes.
    virtual bool AskOkCancel(QWidget* parent, const QString& caption, const QString& text);
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text);
    // None when cancelled; the chosen file's full name otherwise. Saving
    // asks before overwriting an existing file.
    virtual std::optional<QString> OpenFile(QWidget* parent, const TFileDialogRequest& request);
    virtual std::optional<TFileDialogResult> SaveFile(QWidget* parent, const TFileDialogRequest& request);
    // The AVI and wave save dialog with its output options: none when
    // cancelled; else the chosen file, with `settings` read back.
    virtual std::optional<QString> SaveAVIFile(QWidget* parent, const TFileDialogRequest& request,
                                               TAVISaveSettings& settings);
    // An input box; none when cancelled.
    virtual std::optional<QString> AskText(QWidget* parent, const QString& caption, const QString& prompt,
                                           const QString& text, const QStringList& history);
    virtual void OpenUrl(const QUrl& url);
    // "About Larkeen".
    virtual void ShowAbout(QWidget* parent);
    virtual void Beep();
    // The 30-second countdown before the computer is shut down; true when it ran out.
    virtual bool ShutdownCountdown(QWidget* parent);
    // Shuts the computer down ("systemctl poweroff", or LARKEEN_SHUTDOWN_COMMAND).
    virtual void ShutDownComputer(QWidget* parent);
};

} // namespace larkeen
