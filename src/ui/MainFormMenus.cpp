// The main window's menus and the commands behind them.
#include "ui/MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "MPEGEncoder/MPEGEncoderTypes.h"
#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/cli/EncodeCommand.h"
#include "app/config/MPEGConfigFile.h"
#include "app/driver/EncodeDriver.h"
#include "app/driver/Version.h"
#include "app/job/BatchEncodeList.h"
#include "app/job/DataReader.h"
#include "app/job/SourceChoice.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "source/plugin/CXPluginList.h"
#include "ui/DropRules.h"
#include "ui/JobPreviewForm.h"
#include "ui/LogForm.h"
#include "ui/MainFormSupport.h"
#include "ui/OutputNaming.h"
#include "ui/PreviewGeometry.h"
#include "ui/PreviewImage.h"
#include "ui/PreviewWidget.h"
#include "ui/windows/BatchEncodeForm.h"
#include "ui/windows/MPEGToolForm.h"
#include "ui/windows/OptionForm.h"

namespace larkeen {

using namespace mainform;

QAction* TMainForm::AddCommand(QMenu* menu, const QString& text, const std::function<void()>& command,
                               const QKeySequence& shortcut) {
    QAction* action = menu->addAction(text);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    // Every menu command runs through RunCommand, so an exception from any of them becomes an
    // error box instead of leaving the slot.
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    return action;
}

void TMainForm::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    AddCommand(
        file, "&New project", [this] { NewProject(); }, QKeySequence("Ctrl+N"));
    AddCommand(
        file, "&Open project...", [this] { OpenProjectDialog(); }, QKeySequence("Ctrl+O"));
    AddCommand(
        file, "&Save project", [this] { SaveProjectDialog(); }, QKeySequence("Ctrl+S"));
    file->addSeparator();
    AddCommand(file, "&Preview...", [this] { ShowJobPreview(); });
    QMenu* saveAs = file->addMenu("Save &As");
    const char* saveAsNames[] = {"&MPEG file...", "&AVI file...", "&Wave file...",
                                 "&BMP/PPM file sequence..."};
    // The index t is cast straight to TMPEGEncodeJob_OutputFileType, so the order of the four
    // names must follow the first four values of that enum; the same holds for the batch submenu
    // below.
    for (int t = 0; t < 4; ++t)
        AddCommand(saveAs, saveAsNames[t],
                   [this, t] { SaveAs(static_cast<TMPEGEncodeJob_OutputFileType>(t)); });
    file->addSeparator();
    AddCommand(
        file, "&Batch encoding...",
        [this] {
            TBatchEncodeForm& batch = BatchWindow(*this);
            batch.show();
            batch.raise();
        },
        QKeySequence("Ctrl+B"));
    QMenu* addBatch = file->addMenu("&Add current project to batch list");
    const char* batchNames[] = {"MPEG file", "AVI file", "WAVE file", "BMP/PPM file sequence"};
    for (int t = 0; t < 4; ++t)
        AddCommand(addBatch, batchNames[t],
                   [this, t] { AddToBatchList(static_cast<TMPEGEncodeJob_OutputFileType>(t)); });
    file->addSeparator();
    AddCommand(file, "MPEG &tools...", [this] { ShowMPEGToolWindow(*this); });
    file->addSeparator();
    AddCommand(file, "E&xit", [this] { close(); });

    optionsMenu_ = menuBar()->addMenu("&Options");
    AddCommand(optionsMenu_, "&Global settings...", [this] { ShowOptionDialog(*this); });
    QMenu* preview = optionsMenu_->addMenu("&Preview settings");
    // Each action stores its frequency value in data(), which is what UpdateOptionMarks compares
    // against PreviewFrequency to place the check mark.
    const std::pair<const char*, int> frequencies[] = {
        {"No preview", 0}, {"I frames only", 10}, {"All frames", 1}};
    for (const auto& [name, value] : frequencies) {
        // The lambda only writes the setting. Qt toggles the checkable action itself, and the
        // marks are recomputed from the settings the next time the menu opens.
        QAction* a = AddCommand(preview, name, [this, v = value] { Settings().PreviewFrequency = v; });
        a->setCheckable(true);
        a->setData(value);
        previewFrequencyActions_ << a;
    }
    preview->addSeparator();
    QAction* actual = AddCommand(preview, "Actual size", [this] {
        Settings().PreviewWidth = Settings().PreviewHeight = 0;
        ApplyPreviewSize();
    });
    QAction* forced = AddCommand(preview, "Force to 320x240", [this] {
        Settings().PreviewWidth = 320;
        Settings().PreviewHeight = 240;
        ApplyPreviewSize();
    });
    QAction* custom = AddCommand(preview, "Custom size...", [this] { SetCustomPreviewSize(); });
    // The three size entries are checkable but not grouped, so their exclusive marking comes only
    // from UpdateOptionMarks.
    for (QAction* a : {actual, forced, custom}) a->setCheckable(true);
    previewSizeActions_ << actual << forced << custom;
    preview->addSeparator();
    autoResizeAction_ = AddCommand(preview, "Automatically resize preview window", [this] {
        // This flips the stored setting instead of reading the action's check state. It stays
        // consistent because UpdateOptionMarks resets the mark from the setting on every menu
        // open.
        Settings().PreviewAutoResizeWindow = !Settings().PreviewAutoResizeWindow;
    });
    autoResizeAction_->setCheckable(true);

    QMenu* priority = optionsMenu_->addMenu("&Task priority");
    const char* priorityNames[] = {"When active - High priority",     "When active - Normal priority",
                                   "When active - Idle time only",    "When inactive - High priority",
                                   "When inactive - Normal priority", "When inactive - Idle time only"};
    for (int i = 0; i < 6; ++i) {
        // For i = 0, 1, 2 the level is 2, 1, 0, and the same again for i = 3, 4, 5. The first
        // three entries set the active priority and the last three set the inactive one.
        // UpdateOptionMarks repeats this formula, so the two must change together.
        const int level = 2 - i % 3;
        const bool active = i < 3;
        QAction* a = AddCommand(priority, priorityNames[i], [this, level, active] {
            (active ? Settings().TaskPriority_Active : Settings().TaskPriority_NonActive) = level;
        });
        a->setCheckable(true);
        priorityActions_ << a;
        // The separator goes after the third entry, which splits the active and inactive groups.
        if (i == 2) priority->addSeparator();
    }
    AddCommand(optionsMenu_, "Show encoding &log", [this] { ShowLogWindow(); });
    autoSaveLogAction_ = AddCommand(optionsMenu_, "Aut&o-save future encoding logs",
                                    [this] { Settings().SaveEncodeLog = !Settings().SaveEncodeLog; });
    autoSaveLogAction_->setCheckable(true);
    AddCommand(optionsMenu_, "Make the current project the &default",
               [this] { MakeCurrentProjectDefault(); });
    // The marks are refreshed whenever any of the three menus is about to open, so settings
    // changed elsewhere, for example in the global settings dialog, show correctly.
    connect(optionsMenu_, &QMenu::aboutToShow, this, &TMainForm::UpdateOptionMarks);
    connect(preview, &QMenu::aboutToShow, this, &TMainForm::UpdateOptionMarks);
    connect(priority, &QMenu::aboutToShow, this, &TMainForm::UpdateOptionMarks);

    QMenu* help = menuBar()->addMenu("&Help");
    AddCommand(help, "Author's home page (Japanese)", [this] { OpenHelpPage(kHelpReadme); });
    AddCommand(help, "Larkeen support board (Japanese)", [this] { OpenHelpPage(kHelpReadme); });
    AddCommand(help, "Newest version (Japanese)", [this] { OpenHelpPage(kHelpReadme); });
    help->addSeparator();
    AddCommand(help, "&About...", [this] { prompts_->ShowAbout(this); });
}

void TMainForm::UpdateOptionMarks() {
    const TEnvironmentSettings& s = Settings();
    for (QAction* a : previewFrequencyActions_) a->setChecked(a->data().toInt() == s.PreviewFrequency);
    // Either side at zero or below means actual size. Exactly 320x240 means the forced entry. Any
    // other positive size, such as 640x480, marks Custom size.
    const bool actual = s.PreviewWidth <= 0 || s.PreviewHeight <= 0;
    const bool forced = !actual && s.PreviewWidth == 320 && s.PreviewHeight == 240;
    previewSizeActions_[0]->setChecked(actual);
    previewSizeActions_[1]->setChecked(forced);
    previewSizeActions_[2]->setChecked(!actual && !forced);
    autoResizeAction_->setChecked(s.PreviewAutoResizeWindow);
    // The loop relies on priorityActions_ holding the six entries in the order BuildMenus added
    // them.
    for (int i = 0; i < priorityActions_.size(); ++i) {
        const int level = 2 - i % 3;
        priorityActions_[i]->setChecked((i < 3 ? s.TaskPriority_Active : s.TaskPriority_NonActive) == level);
    }
    autoSaveLogAction_->setChecked(s.SaveEncodeLog);
}

QList<QAction*> TMainForm::MenuCommands() const {
    QList<QAction*> commands;
    // Walks the menu tree recursively: separators are skipped, and a submenu's own action is
    // replaced by its children. The result holds only the leaf commands, in menu order.
    std::function<void(const QList<QAction*>&)> collect = [&](const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            if (a->isSeparator()) continue;
            if (a->menu())
                collect(a->menu()->actions());
            else
                commands << a;
        }
    };
    collect(menuBar()->actions());
    return commands;
}

// ---- Commands ------------------------------------------------------------------------

void TMainForm::RunCommand(const std::function<void()>& command) {
    // Commands throw to report failure. EAbort is swallowed silently, as a plain stop, while any
    // other std::exception is shown as an error with its message.
    try {
        command();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        prompts_->ShowError(this, Q(e.what()));
    }
}

void TMainForm::NewProject() {
    // Throwing while encoding lets RunCommand show the message; the same guard blocks opening
    // projects and adding to the batch list.
    if (encoding_) throw Exception("Now encoding");
    if (!prompts_->AskOkCancel(this, "New project", "Discard the current settings?")) return;
    // The job is reset to a fresh TMPEGEncodeJob first, so settings missing from the defaults file
    // keep their built-in values. Without a defaults file, the project stays at those values.
    job_.Assign(TMPEGEncodeJob());
    const std::string defaults = DefaultProjectFileName();
    if (!defaults.empty() && FileExists(defaults)) job_.LoadFromFile(defaults);
    // Clearing the remembered project file makes the next save suggest a name from the output file
    // instead of the old project.
    lastProjectFile_.clear();
    preview_->Clear();
    Refresh();
}

void TMainForm::OpenProjectDialog() {
    if (encoding_) throw Exception("Now encoding");
    TFileDialogRequest request;
    request.Caption = "Open project";
    request.Filters = ToQtFileFilters(kProjectFilter);
    request.Directory = Q(DialogFolder("ProjectOpenDialog"));
    request.DefaultSuffix = "lkj";
    const std::optional<QString> file = prompts_->OpenFile(this, request);
    if (!file) return;
    RememberDialogFolder("ProjectOpenDialog", S(*file));
    OpenProject(S(*file));
}

void TMainForm::SaveProjectDialog() {
    TFileDialogRequest request;
    request.Caption = "Save project";
    request.Filters = ToQtFileFilters(kProjectSaveFilter);
    const std::string suggested = SuggestProjectFileName(job_.OutputFileName, lastProjectFile_);
    // The folder of the suggested name wins; the remembered dialog folder is used only when the
    // suggestion has no folder.
    request.Directory = Q(ExtractFilePath(suggested).empty() ? DialogFolder("ProjectSaveDialog")
                                                             : ExtractFilePath(suggested));
    request.FileName = Q(ExtractFileName(suggested));
    request.DefaultSuffix = "lkj";
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return;
    const std::string file = S(chosen->File);
    // Choosing the second filter (index 1), "Larkeen ext project", passes true as SaveToFile's
    // second argument; the other filters pass false.
    job_.SaveToFile(file, chosen->FilterIndex == 1);
    lastProjectFile_ = file;
    RememberDialogFolder("ProjectSaveDialog", file);
}

void TMainForm::ShowJobPreview() {
    // Any open preview is closed before a new one is built, so the new window shows the current
    // job.
    if (jobPreview_) jobPreview_->close();
    const TEnvironmentSettings& s = Settings();
    auto* form = new TJobPreviewForm(job_, s.VideoFetchBudget(), s.FetchSizeVideoCheck, this);
    form->setAttribute(Qt::WA_DeleteOnClose);
    jobPreview_ = form;
    form->show();
}

bool TMainForm::ChooseMPEGDestination(TMPEGEncodeJob& job) {
    const std::string ext = DefaultOutputExtension(job.MPEG);
    TFileDialogRequest request;
    request.Caption = "Save MPEG file";
    request.Filters = ToQtFileFilters(MPEGDestinationFilter(job.MPEG));
    const std::string suggested = SuggestDestinationName(lastDestinationFile_, job.OutputFileName, ext);
    std::string folder = ExtractFilePath(suggested);
    // The starting folder falls back in order: the folder of the suggested name, then the folder
    // of the project's output, then the folder remembered for this dialog.
    if (folder.empty()) folder = ExtractFilePath(job.OutputFileName);
    if (folder.empty()) folder = DialogFolder("SaveOutputDialog");
    request.Directory = Q(folder);
    request.FileName = Q(ExtractFileName(suggested));
    request.DefaultSuffix = Q(ext);
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return false;
    // The chosen file is remembered, so the next destination dialog suggests a name in this same
    // folder.
    lastDestinationFile_ = S(chosen->File);
    RememberDialogFolder("SaveOutputDialog", lastDestinationFile_);
    job.OutputFileName = lastDestinationFile_;
    return true;
}

void TMainForm::BrowseOutput() {
    if (ChooseMPEGDestination(job_)) Refresh();
}

void TMainForm::BrowseVideo() {
    TFileDialogRequest request;
    request.Caption = "Video source";
    request.Filters = ToQtFileFilters(TCXPluginList::GetPluginList().BuildFilter(
        kCX_StreamType_Video, "All video files (%s)|%s", kVideoExtraFilter));
    // The mux prefix is stripped so the dialog can start in the real file's folder and preselect
    // it; when the file does not exist, the remembered folder is used instead.
    const std::string current = StripMuxPrefix(job_.Source().Video.SourceFileName);
    request.Directory = Q(FileExists(current) ? ExtractFilePath(current) : DialogFolder("VideoSourceDialog"));
    if (FileExists(current)) request.FileName = Q(current);
    const std::optional<QString> file = prompts_->OpenFile(this, request);
    if (!file) return;
    RememberDialogFolder("VideoSourceDialog", S(*file));
    ChooseVideoFile(S(*file));
}

void TMainForm::BrowseAudio() {
    TFileDialogRequest request;
    request.Caption = "Audio source";
    request.Filters = ToQtFileFilters(TCXPluginList::GetPluginList().BuildFilter(
        kCX_StreamType_Audio, "All audio files (%s)|%s", kAudioExtraFilter));
    const std::string current = StripMuxPrefix(job_.Source().Audio.SourceFileName);
    request.Directory = Q(FileExists(current) ? ExtractFilePath(current) : DialogFolder("AudioSourceDialog"));
    if (FileExists(current)) request.FileName = Q(current);
    const std::optional<QString> file = prompts_->OpenFile(this, request);
    if (!file) return;
    RememberDialogFolder("AudioSourceDialog", S(*file));
    ChooseAudioFile(S(*file));
}

void TMainForm::LoadConfigurationDialog() {
    TFileDialogRequest request;
    request.Caption = "Load MPEG configuration";
    request.Filters = ToQtFileFilters(kConfigFilter);
    const std::string folder = DialogFolder("MPEGConfigOpenDialog");
    // With no remembered folder, the dialog starts in the template folder.
    request.Directory = Q(folder.empty() ? TemplateFolder() : folder);
    request.DefaultSuffix = "mcf";
    const std::optional<QString> file = prompts_->OpenFile(this, request);
    if (!file) return;
    RememberDialogFolder("MPEGConfigOpenDialog", S(*file));
    LoadConfiguration(S(*file));
}

void TMainForm::SaveConfigurationDialog() {
    TFileDialogRequest request;
    request.Caption = "Save MPEG configuration";
    request.Filters = ToQtFileFilters(kConfigFilter);
    request.Directory = Q(DialogFolder("MPEGConfigSaveDialog"));
    request.DefaultSuffix = "mcf";
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return;
    RememberDialogFolder("MPEGConfigSaveDialog", S(chosen->File));
    SaveMPEGConfigToFile(job_.MPEG, S(chosen->File), true);
}

void TMainForm::AddToBatchList(TMPEGEncodeJob_OutputFileType type) {
    if (encoding_) throw Exception("Now encoding");
    // ChooseDestination writes the chosen name into job_, so the old name is saved here and put
    // back once the copy is made. The batch job gets the new name and type, while the main project
    // keeps its own output name.
    const std::string remembered = job_.OutputFileName;
    if (!ChooseDestination(job_, type)) return;
    TMPEGEncodeJob copy;
    copy.Assign(job_);
    copy.OutputFileType = type;
    job_.OutputFileName = remembered;
    TBatchEncodeForm& batch = BatchWindow(*this);
    batch.AddJob(copy);
    batch.show();
    batch.raise();
}

void TMainForm::ShowLogWindow() {
    // The log window is built once and then only shown and raised again.
    if (!logForm_) {
        logForm_ = new TLogForm("Encoding log", this);
        logForm_->setAttribute(Qt::WA_DeleteOnClose);
    }
    logForm_->show();
    logForm_->raise();
}

void TMainForm::SetCustomPreviewSize() {
    TEnvironmentSettings& s = Settings();
    const QSize current =
        s.PreviewWidth > 0 && s.PreviewHeight > 0 ? QSize(s.PreviewWidth, s.PreviewHeight) : QSize(320, 240);
    QStringList history;
    for (const std::string& h : s.PreviewSizeHistory) history << Q(h);
    const std::optional<QString> text = prompts_->AskText(this, "Designate size", "Example size: 320 x 240",
                                                          PreviewSizeText(current), history);
    if (!text) return;
    // An empty answer returns without changes, and a bad number throws EConvertError for
    // RunCommand to show.
    const std::optional<QSize> size = ParsePreviewSizeText(*text);
    if (!size) return;
    s.PreviewWidth = size->width();
    s.PreviewHeight = size->height();
    // The history stores the normalised text, so "640X480" is kept as "640 x 480".
    AddToHistory(s.PreviewSizeHistory, S(PreviewSizeText(*size)));
    ApplyPreviewSize();
}

void TMainForm::MakeCurrentProjectDefault() {
    const std::string file = DefaultProjectFileName();
    // NewProject reloads this file, so the saved job becomes the starting point of every new
    // project.
    if (file.empty()) throw Exception("The configuration folder is unknown");
    // The folder is created first because the configuration folder may not exist yet.
    ForceDirectories(ExtractFilePath(file));
    job_.SaveToFile(file);
}

void TMainForm::NotAvailableYet(const QString& what, const QString& instead) {
    prompts_->ShowInformation(this, kApplicationTitle, what + " is not available yet. " + instead);
}

void TMainForm::OpenHelpPage(const QString& page) {
    const QStringList places = {QApplication::applicationDirPath() + "/../share/doc/larkeen/",
                                QApplication::applicationDirPath() + "/../"};
    // The installed doc folder is tried before the folder above the program, and the first one
    // that holds the page is opened.
    for (const QString& place : places)
        if (QFileInfo::exists(place + page)) {
            prompts_->OpenUrl(QUrl::fromLocalFile(QFileInfo(place + page).absoluteFilePath()));
            return;
        }
    prompts_->ShowInformation(this, kApplicationTitle,
                              "No help pages are installed. \"larkeen-cli help\" describes every command.");
}

} // namespace larkeen
