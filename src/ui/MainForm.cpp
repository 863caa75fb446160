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
#include "ui/OutputNaming.h"
#include "ui/PreviewGeometry.h"
#include "ui/PreviewImage.h"
#include "ui/PreviewWidget.h"

namespace larkeen {

namespace {

const char* const kStreamTypeNames[] = {"Video only", "Audio only", "System (Video only)",
                                        "System (Audio only)", "System (Video+Audio)"};
constexpr int kStreamTypeCount = 5;

const char* const kProjectFilter = "Larkeen project(*.lkj)|*.lkj|All files(*.*)|*.*";
const char* const kProjectSaveFilter =
    "Larkeen project(*.lkj)|*.lkj|Larkeen ext project(*.lkj)|*.lkj|All files(*.*)|*.*";
const char* const kConfigFilter = "MPEG configuration file(*.mcf)|*.mcf|All files(*.*)|*.*";
const char* const kVideoExtraFilter = "MPEG video stream (*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p)|"
                                      "*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p";
const char* const kAudioExtraFilter = "MPEG audio stream (*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p)|"
                                      "*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p";

// The three help entries: Larkeen's pages are its README and the
// command-line help, found beside the program or in the source tree.
const char* const kHelpReadme = "README.md";

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QString& text) {
    return text.toStdString();
}

TSourceFileInfo Probe(const std::string& name, uint32_t types) {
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

} // namespace

TMainForm::TMainForm(std::shared_ptr<TUiPrompts> prompts, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<TUiPrompts>()),
      settings_(SettingsFileName()) {
    setWindowTitle(kApplicationTitle);
    setAcceptDrops(true);
    worker_ = new TEncodeWorker(this);
    worker_->ConfirmExternalEncoderStop = [this] {
        return prompts_->AskOkCancel(this, "Interrupt", "Please close the external encoder.");
    };
    connect(worker_, &TEncodeWorker::Finished, this, &TMainForm::OnEncodeFinished);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressRefreshMs);
    connect(progressTimer_, &QTimer::timeout, this, &TMainForm::ApplyProgress);
    BuildControls();
    BuildMenus();
    LoadSettings();
    Refresh();
}

TMainForm::~TMainForm() {
    if (worker_->Running()) worker_->RequestStop();
    SaveSettings();
}

// ---- Controls ------------------------------------------------------------------------

void TMainForm::BuildControls() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* top = new QHBoxLayout;
    auto* buttons = new QVBoxLayout;
    encodeButton_ = new QPushButton("Encode", central);
    stopButton_ = new QPushButton("Stop", central);
    stopButton_->setEnabled(false);
    connect(encodeButton_, &QPushButton::clicked, this, [this] { RunCommand([this] { Encode(); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { RunCommand([this] { Stop(); }); });
    buttons->addWidget(encodeButton_);
    buttons->addWidget(stopButton_);
    buttons->addStretch();
    top->addLayout(buttons);

    auto* progress = new QGroupBox("Progress", central);
    auto* grid = new QGridLayout(progress);
    gauge_ = new QProgressBar(progress);
    gauge_->setRange(0, 1);
    gauge_->setValue(0);
    progressLabel_ = new QLabel(progress);
    elapsedLabel_ = new QLabel(progress);
    remainingLabel_ = new QLabel(progress);
    positionLabel_ = new QLabel(progress);
    // Room for the longest texts, so that changing numbers do not lay the window out anew.
    for (QLabel* label : {progressLabel_, elapsedLabel_, remainingLabel_, positionLabel_})
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance("000000/000000") + 4);
    shutdownBox_ = new QCheckBox("Shut down when encoding complete", progress);
    shutdownBox_->setVisible(false);
    grid->addWidget(gauge_, 0, 0, 1, 4);
    grid->addWidget(progressLabel_, 1, 0);
    grid->addWidget(new QLabel("Elapsed:", progress), 1, 1);
    grid->addWidget(elapsedLabel_, 1, 2);
    grid->addWidget(new QLabel("Remaining:", progress), 2, 1);
    grid->addWidget(remainingLabel_, 2, 2);
    grid->addWidget(new QLabel("Position:", progress), 3, 1);
    grid->addWidget(positionLabel_, 3, 2);
    grid->addWidget(shutdownBox_, 4, 0, 1, 4);
    top->addWidget(progress, 1);
    layout->addLayout(top);

    preview_ = new TPreviewWidget(central);
    layout->addWidget(preview_, 1);

    auto* files = new QGridLayout;
    auto addFileRow = [&](int row, const char* caption, QLineEdit*& edit, QPushButton*& browse) {
        auto* label = new QLabel(caption, central);
        edit = new QLineEdit(central);
        label->setBuddy(edit);
        browse = new QPushButton("Browse", central);
        files->addWidget(label, row, 0);
        files->addWidget(edit, row, 1);
        files->addWidget(browse, row, 2);
    };
    addFileRow(0, "&Video source", videoEdit_, videoBrowse_);
    addFileRow(1, "&Audio source", audioEdit_, audioBrowse_);
    addFileRow(2, "&Output file:", outputEdit_, outputBrowse_);
    connect(videoBrowse_, &QPushButton::clicked, this, [this] { RunCommand([this] { BrowseVideo(); }); });
    connect(audioBrowse_, &QPushButton::clicked, this, [this] { RunCommand([this] { BrowseAudio(); }); });
    connect(outputBrowse_, &QPushButton::clicked, this, [this] { RunCommand([this] { BrowseOutput(); }); });
    connect(videoEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (updateBlock_ == 0) job_.Source().Video.SourceFileName = S(text);
    });
    connect(audioEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (updateBlock_ == 0) job_.Source().Audio.SourceFileName = S(text);
    });
    connect(outputEdit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (updateBlock_ == 0) job_.OutputFileName = S(text);
    });
    layout->addLayout(files);

    auto* typeBox = new QGroupBox("Output stream type", central);
    auto* typeLayout = new QHBoxLayout(typeBox);
    streamTypes_ = new QButtonGroup(this);
    for (int i = 0; i < kStreamTypeCount; ++i) {
        auto* radio = new QRadioButton(kStreamTypeNames[i], typeBox);
        streamTypes_->addButton(radio, i);
        typeLayout->addWidget(radio);
    }
    streamTypes_->button(kStreamTypeCount - 1)->setChecked(true);
    connect(streamTypes_, &QButtonGroup::idClicked, this, [this](int id) {
        if (updateBlock_ == 0) RunCommand([this, id] { SetOutputStreamType(id); });
    });
    layout->addWidget(typeBox);

    auto* settingsRow = new QHBoxLayout;
    summaryEdit_ = new QLineEdit(central);
    summaryEdit_->setReadOnly(true);
    configureButton_ = new QPushButton("Configure", central);
    loadButton_ = new QPushButton("Load", central);
    loadButton_->setToolTip("Loads MPEG configuration settings.");
    saveButton_ = new QPushButton("Save", central);
    saveButton_->setToolTip("Saves MPEG configuration settings.");
    connect(configureButton_, &QPushButton::clicked, this, [this] {
        NotAvailableYet("The MPEG settings dialog",
                        "Change settings with \"larkeen-cli project set PROJECT.lkj KEY=VALUE\" or load a "
                        "configuration (.mcf).");
    });
    connect(loadButton_, &QPushButton::clicked, this,
            [this] { RunCommand([this] { LoadConfigurationDialog(); }); });
    connect(saveButton_, &QPushButton::clicked, this,
            [this] { RunCommand([this] { SaveConfigurationDialog(); }); });
    settingsRow->addWidget(summaryEdit_, 1);
    settingsRow->addWidget(configureButton_);
    settingsRow->addWidget(loadButton_);
    settingsRow->addWidget(saveButton_);
    layout->addLayout(settingsRow);

    setCentralWidget(central);
    statusLabel_ = new QLabel(this);
    statusBar()->addWidget(statusLabel_, 1);

    const QString zero = Q(FormatClockTime(0));
    progressLabel_->setText("0/0");
    elapsedLabel_->setText(zero);
    remainingLabel_->setText(zero);
    positionLabel_->setText(zero);
}

QAction* TMainForm::AddCommand(QMenu* menu, const QString& text, const std::function<void()>& command,
                               const QKeySequence& shortcut) {
    QAction* action = menu->addAction(text);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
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
    for (int t = 0; t < 4; ++t)
        AddCommand(saveAs, saveAsNames[t],
                   [this, t] { SaveAs(static_cast<TMPEGEncodeJob_OutputFileType>(t)); });
    file->addSeparator();
    AddCommand(
        file, "&Batch encoding...",
        [this] {
            NotAvailableYet(
                "The batch window",
                "Run a batch list with \"larkeen-cli batch LIST.lkb\"; the list of this window is " +
                    Q(CurrentBatchFileName()) + ".");
        },
        QKeySequence("Ctrl+B"));
    QMenu* addBatch = file->addMenu("&Add current project to batch list");
    const char* batchNames[] = {"MPEG file", "AVI file", "WAVE file", "BMP/PPM file sequence"};
    for (int t = 0; t < 4; ++t)
        AddCommand(addBatch, batchNames[t],
                   [this, t] { AddToBatchList(static_cast<TMPEGEncodeJob_OutputFileType>(t)); });
    file->addSeparator();
    AddCommand(file, "MPEG &tools...", [this] {
        NotAvailableYet("The MPEG tools window",
                        "Use \"larkeen-cli join\", \"larkeen-cli cut\" and \"larkeen-cli mux\".");
    });
    file->addSeparator();
    AddCommand(file, "E&xit", [this] { close(); });

    optionsMenu_ = menuBar()->addMenu("&Options");
    AddCommand(optionsMenu_, "&Global settings...", [this] {
        NotAvailableYet("The global settings dialog", "Use \"larkeen-cli settings --list\" and "
                                                      "\"larkeen-cli settings --set KEY=VALUE\".");
    });
    QMenu* preview = optionsMenu_->addMenu("&Preview settings");
    const std::pair<const char*, int> frequencies[] = {
        {"No preview", 0}, {"I frames only", 10}, {"All frames", 1}};
    for (const auto& [name, value] : frequencies) {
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
    for (QAction* a : {actual, forced, custom}) a->setCheckable(true);
    previewSizeActions_ << actual << forced << custom;
    preview->addSeparator();
    autoResizeAction_ = AddCommand(preview, "Automatically resize preview window", [this] {
        Settings().PreviewAutoResizeWindow = !Settings().PreviewAutoResizeWindow;
    });
    autoResizeAction_->setCheckable(true);

    QMenu* priority = optionsMenu_->addMenu("&Task priority");
    const char* priorityNames[] = {"When active - High priority",     "When active - Normal priority",
                                   "When active - Idle time only",    "When inactive - High priority",
                                   "When inactive - Normal priority", "When inactive - Idle time only"};
    for (int i = 0; i < 6; ++i) {
        const int level = 2 - i % 3;
        const bool active = i < 3;
        QAction* a = AddCommand(priority, priorityNames[i], [this, level, active] {
            (active ? Settings().TaskPriority_Active : Settings().TaskPriority_NonActive) = level;
        });
        a->setCheckable(true);
        priorityActions_ << a;
        if (i == 2) priority->addSeparator();
    }
    AddCommand(optionsMenu_, "Show encoding &log", [this] { ShowLogWindow(); });
    autoSaveLogAction_ = AddCommand(optionsMenu_, "Aut&o-save future encoding logs",
                                    [this] { Settings().SaveEncodeLog = !Settings().SaveEncodeLog; });
    autoSaveLogAction_->setCheckable(true);
    AddCommand(optionsMenu_, "Make the current project the &default",
               [this] { MakeCurrentProjectDefault(); });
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
    const bool actual = s.PreviewWidth <= 0 || s.PreviewHeight <= 0;
    const bool forced = !actual && s.PreviewWidth == 320 && s.PreviewHeight == 240;
    previewSizeActions_[0]->setChecked(actual);
    previewSizeActions_[1]->setChecked(forced);
    previewSizeActions_[2]->setChecked(!actual && !forced);
    autoResizeAction_->setChecked(s.PreviewAutoResizeWindow);
    for (int i = 0; i < priorityActions_.size(); ++i) {
        const int level = 2 - i % 3;
        priorityActions_[i]->setChecked((i < 3 ? s.TaskPriority_Active : s.TaskPriority_NonActive) == level);
    }
    autoSaveLogAction_->setChecked(s.SaveEncodeLog);
}

QList<QAction*> TMainForm::MenuCommands() const {
    QList<QAction*> commands;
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

QRadioButton* TMainForm::StreamTypeButton(int type) const {
    return qobject_cast<QRadioButton*>(streamTypes_->button(type));
}

QString TMainForm::ProgressText() const {
    return progressLabel_->text();
}

QString TMainForm::StatusText() const {
    return statusLabel_->text();
}

void TMainForm::TickShutdownBox(bool ticked) {
    shutdownBox_->setChecked(ticked);
}

// ---- Settings and start-up -------------------------------------------------------------

void TMainForm::LoadSettings() {
    settings_.Load(CurrentSettingsEnvironment(TCXPluginList::GetPluginList()));
    ApplyEnvironmentSettings(settings_.Settings(), TCXPluginList::GetPluginList());
    preview_->SetPreviewSize(QSize(Settings().PreviewWidth, Settings().PreviewHeight));
}

void TMainForm::SaveSettings() {
    try {
        const std::string folder = ConfigFolder();
        if (!folder.empty()) ForceDirectories(folder);
        settings_.Save(CurrentSettingsEnvironment(TCXPluginList::GetPluginList()));
        const std::string current = CurrentProjectFileName();
        if (!current.empty()) job_.SaveToFile(current);
    } catch (const std::exception&) {
        // Nothing can be shown any more: the window is going.
    }
}

void TMainForm::StartUp(const TParameter& params) {
    for (const std::string& warning : settings_.Warnings())
        prompts_->ShowInformation(this, kApplicationTitle, Q(warning));
    if (!ClientModeHost.empty()) setWindowTitle(QString(kApplicationTitle) + " - Client mode");
    const bool close = params.HasOption("close");
    const std::string argument = params.Arguments(0);
    const TFileKind kind = FileKindOf(argument);
    const bool projectArgument =
        !argument.empty() && (kind == TFileKind::Project || kind == TFileKind::Media);
    bool loaded = false;
    if (projectArgument) {
        try {
            OpenProject(argument);
            loaded = true;
        } catch (const std::exception&) {
            if (close) {
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                return;
            }
        }
    }
    if (!loaded) {
        const std::string current = CurrentProjectFileName();
        if (!current.empty() && FileExists(current)) {
            try {
                OpenProject(current);
            } catch (const std::exception&) {
            }
        }
    }
    // A configuration opened from the desktop goes into that project.
    if (!argument.empty() && !projectArgument) RunCommand([this, argument] { OpenDocument(argument); });
    const std::string results = BatchResultLogFileName();
    if (!results.empty() && FileExists(results)) {
        std::ifstream in(results, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        in.close();
        auto* log = new TLogForm("Batch encoding results", this);
        log->setAttribute(Qt::WA_DeleteOnClose);
        log->SetText(Q(text.str()));
        log->show();
        DeleteFile(results);
    }
    if (!params.HasOption("encode")) return;
    QTimer::singleShot(1, this, [this, close] {
        const TMPEGEncodeJob_OutputFileType type = job_.OutputFileType;
        try {
            StartEncode(type, [this, close](const TEncodeOutcome& outcome) {
                if (outcome.Failed && close) {
                    qApp->quit();
                    return;
                }
                PlayEndSound();
                if (outcome.Failed) prompts_->ShowError(this, Q(outcome.Error));
                qApp->quit();
            });
        } catch (const std::exception& e) {
            if (!close) prompts_->ShowError(this, Q(e.what()));
            qApp->quit();
        }
    });
}

// ---- Project -------------------------------------------------------------------------

void TMainForm::Refresh() {
    TUpdateBlock block(updateBlock_);
    videoEdit_->setText(Q(job_.Source().Video.SourceFileName));
    audioEdit_->setText(Q(job_.Source().Audio.SourceFileName));
    outputEdit_->setText(Q(job_.OutputFileName));
    summaryEdit_->setText(Q(job_.MPEG.GetSummaryText()));
    const int type = static_cast<int>(job_.MPEG.OutputStreamType);
    if (QAbstractButton* b = streamTypes_->button(type)) b->setChecked(true);
    for (QAbstractButton* b : streamTypes_->buttons())
        b->setEnabled(!encoding_ && !job_.MPEG.OutputStreamType_ReadOnly);
}

void TMainForm::OpenProject(const std::string& fileName) {
    TMPEGEncodeJob loaded;
    loaded.LoadFromFile(fileName);
    job_.Assign(loaded);
    lastProjectFile_ = fileName;
    Refresh();
    ShowSourcePreview();
}

void TMainForm::OpenDocument(const std::string& fileName) {
    switch (FileKindOf(fileName)) {
    case TFileKind::Configuration:
        LoadConfiguration(fileName);
        return;
    case TFileKind::BatchList:
        NotAvailableYet("The batch window", "Run the list with \"larkeen-cli batch " + Q(fileName) + "\".");
        return;
    case TFileKind::Project:
    case TFileKind::Media:
        OpenProject(fileName);
        return;
    }
}

void TMainForm::ShowSourcePreview() {
    preview_->Clear();
    try {
        if (!OutputStreamHasVideo(job_.MPEG.OutputStreamType) ||
            Trim(job_.Source().Video.SourceFileName).empty())
            return;
        TMPEGEncodeJob_DataReader reader(job_, DataReader_PrepareVideo);
        if (reader.VideoStream()) return;
        TMPEGEncodeJob_FrameRecord record;
        reader.ReadFrame(nullptr, record, 0);
        preview_->SetImage(ImageFromDIB(reader.LastBitmap()).copy());
        FitToPreview();
    } catch (const std::exception&) {
        // No picture then: the source may not be readable yet.
    }
}

void TMainForm::FitToPreview() {
    const TEnvironmentSettings& s = Settings();
    if (s.PreviewFrequency <= 0 || !s.PreviewAutoResizeWindow || preview_->Image().isNull()) return;
    QSize shown = s.PreviewWidth > 0 && s.PreviewHeight > 0 ? QSize(s.PreviewWidth, s.PreviewHeight)
                                                            : preview_->Image().size();
    const QScreen* screen = this->screen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    const QRect fitted = FitWindowToPicture(geometry(), preview_->size(), shown, minimumSizeHint(), work);
    if (fitted.size().width() > width() || fitted.size().height() > height()) setGeometry(fitted);
}

void TMainForm::ApplyPreviewSize() {
    preview_->SetPreviewSize(QSize(Settings().PreviewWidth, Settings().PreviewHeight));
    FitToPreview();
}

void TMainForm::DropFiles(const std::vector<std::string>& files) {
    TBusyCursor busy;
    const TDropPlan plan =
        PlanDroppedFiles(files, [](const std::string& name) { return Probe(name, kCX_StreamType_Both); });
    if (!plan.Project.empty()) OpenProject(plan.Project);
    if (!plan.BatchList.empty()) OpenDocument(plan.BatchList);
    if (!plan.Configuration.empty()) LoadConfiguration(plan.Configuration);
    if (!plan.Video.empty()) ChooseVideoFile(plan.Video);
    if (!plan.Audio.empty()) ChooseAudioFile(plan.Audio);
    raise();
    activateWindow();
    Refresh();
    encodeButton_->setFocus();
    if (!plan.Ignored.empty()) {
        QStringList names;
        for (const std::string& name : plan.Ignored) names << Q(ExtractFileName(name));
        statusLabel_->setText("Not used: " + names.join(", "));
    }
}

void TMainForm::ChooseVideoFile(const std::string& fileName) {
    TBusyCursor busy;
    const TSourceFileInfo video = Probe(fileName, kCX_StreamType_Both);
    TSourceChoiceOptions options;
    options.OutputFolder = Settings().OutputFolderName;
    ChooseVideoSource(job_, fileName, video, options);
    ChooseOutputStreamType(job_, video, Probe(job_.Source().Audio.SourceFileName, kCX_StreamType_Audio));
    Refresh();
    ShowSourcePreview();
}

void TMainForm::ChooseAudioFile(const std::string& fileName) {
    TBusyCursor busy;
    const TSourceFileInfo video = Probe(job_.Source().Video.SourceFileName, kCX_StreamType_Both);
    const TSourceFileInfo audio = Probe(fileName, kCX_StreamType_Audio);
    TSourceChoiceOptions options;
    options.OutputFolder = Settings().OutputFolderName;
    ChooseAudioSource(job_, fileName, audio, video, options);
    ChooseOutputStreamType(job_, video, audio);
    Refresh();
}

void TMainForm::SetOutputStreamType(int type) {
    if (type < 0 || type >= kStreamTypeCount) return;
    job_.MPEG.OutputStreamType = static_cast<TMPEGConfig_OutputStreamType>(type);
    ReplaceOutputExtension();
    Refresh();
}

void TMainForm::ReplaceOutputExtension() {
    job_.OutputFileName = OutputNameForStreamType(job_.OutputFileName, job_.MPEG);
}

void TMainForm::LoadConfiguration(const std::string& fileName) {
    LoadMPEGConfigFromFile(job_.MPEG, fileName);
    ReplaceOutputExtension();
    Refresh();
}

std::string TMainForm::DialogFolder(const std::string& key) const {
    for (const auto& [k, folder] : settings_.Settings().DialogFolders)
        if (k == key + ".InitialDir") return folder;
    return std::string();
}

void TMainForm::RememberDialogFolder(const std::string& key, const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    if (folder.empty()) return;
    for (auto& [k, value] : Settings().DialogFolders)
        if (k == key + ".InitialDir") {
            value = folder;
            return;
        }
    Settings().DialogFolders.emplace_back(key + ".InitialDir", folder);
}

// ---- Commands ------------------------------------------------------------------------

void TMainForm::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        prompts_->ShowError(this, Q(e.what()));
    }
}

void TMainForm::NewProject() {
    if (encoding_) throw Exception("Now encoding");
    if (!prompts_->AskOkCancel(this, "New project", "Discard the current settings?")) return;
    job_.Assign(TMPEGEncodeJob());
    const std::string defaults = DefaultProjectFileName();
    if (!defaults.empty() && FileExists(defaults)) job_.LoadFromFile(defaults);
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
    request.Directory = Q(ExtractFilePath(suggested).empty() ? DialogFolder("ProjectSaveDialog")
                                                             : ExtractFilePath(suggested));
    request.FileName = Q(ExtractFileName(suggested));
    request.DefaultSuffix = "lkj";
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return;
    const std::string file = S(chosen->File);
    job_.SaveToFile(file, chosen->FilterIndex == 1);
    lastProjectFile_ = file;
    RememberDialogFolder("ProjectSaveDialog", file);
}

void TMainForm::ShowJobPreview() {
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
    if (folder.empty()) folder = ExtractFilePath(job.OutputFileName);
    if (folder.empty()) folder = DialogFolder("SaveOutputDialog");
    request.Directory = Q(folder);
    request.FileName = Q(ExtractFileName(suggested));
    request.DefaultSuffix = Q(ext);
    const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request);
    if (!chosen) return false;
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
    if (type != MPEGEncodeJob_OutputFileType_MPEG) {
        NotAvailableYet("The AVI, wave and picture destinations", "Add the project as an MPEG file.");
        return;
    }
    const std::string remembered = job_.OutputFileName;
    if (!ChooseMPEGDestination(job_)) return;
    TMPEGEncodeJob copy;
    copy.Assign(job_);
    copy.OutputFileType = type;
    job_.OutputFileName = remembered;
    const std::string listFile = CurrentBatchFileName();
    if (listFile.empty()) throw Exception("The configuration folder is unknown");
    TBatchEncodeList list;
    if (FileExists(listFile)) list.LoadFromFile(listFile);
    list.Add().SetJob(copy);
    ForceDirectories(ExtractFilePath(listFile));
    list.SaveToFile(listFile);
    statusLabel_->setText(Q(Format("Added to the batch list %s (%d jobs)", listFile.c_str(), list.Count())));
}

void TMainForm::ShowLogWindow() {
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
    const std::optional<QSize> size = ParsePreviewSizeText(*text);
    if (!size) return;
    s.PreviewWidth = size->width();
    s.PreviewHeight = size->height();
    AddToHistory(s.PreviewSizeHistory, S(PreviewSizeText(*size)));
    ApplyPreviewSize();
}

void TMainForm::MakeCurrentProjectDefault() {
    const std::string file = DefaultProjectFileName();
    if (file.empty()) throw Exception("The configuration folder is unknown");
    ForceDirectories(ExtractFilePath(file));
    job_.SaveToFile(file);
}

void TMainForm::NotAvailableYet(const QString& what, const QString& instead) {
    prompts_->ShowInformation(this, kApplicationTitle, what + " is not available yet. " + instead);
}

void TMainForm::OpenHelpPage(const QString& page) {
    const QStringList places = {QApplication::applicationDirPath() + "/../share/doc/larkeen/",
                                QApplication::applicationDirPath() + "/../"};
    for (const QString& place : places)
        if (QFileInfo::exists(place + page)) {
            prompts_->OpenUrl(QUrl::fromLocalFile(QFileInfo(place + page).absoluteFilePath()));
            return;
        }
    prompts_->ShowInformation(this, kApplicationTitle,
                              "No help pages are installed. \"larkeen-cli help\" describes every command.");
}

// ---- Encoding --------------------------------------------------------------------------

TEncodeDriverOptions TMainForm::DriverOptions() const {
    return DriverOptionsFromSettings(settings_.Settings(), EnabledCPUFeatures());
}

void TMainForm::Encode() {
    if (encoding_) throw Exception("Now encoding");
    const std::string& output = job_.OutputFileName;
    if (!Trim(output).empty() && FileExists(output) &&
        !prompts_->AskOkCancel(this, "Overwrite",
                               Q(Format("The file \"%s\" already exists.\nOverwrite it?", output.c_str()))))
        return;
    shutdownBox_->setChecked(false);
    StartEncode(MPEGEncodeJob_OutputFileType_MPEG, [this](const TEncodeOutcome& outcome) {
        if (!outcome.Failed) PlayEndSound();
        if (outcome.Failed) prompts_->ShowError(this, Q(outcome.Error));
    });
    stopButton_->setFocus();
}

void TMainForm::SaveAs(TMPEGEncodeJob_OutputFileType type) {
    if (encoding_) throw Exception("Now encoding");
    if (type != MPEGEncodeJob_OutputFileType_MPEG) {
        NotAvailableYet("The AVI, wave and picture-sequence output", "Save the project as an MPEG file.");
        return;
    }
    const std::string remembered = job_.OutputFileName;
    if (!ChooseMPEGDestination(job_)) return;
    shutdownBox_->setChecked(false);
    shutdownBox_->setVisible(true);
    statusLabel_->setText(Q(Format("Creating File %s ...", job_.GetOutputDisplayName(type).c_str())));
    try {
        StartEncode(type, [this, remembered](const TEncodeOutcome& outcome) {
            // The computer is shut down only after an encode that worked; a
            // failure is always shown.
            const bool shutDown = shutdownBox_->isChecked() && !outcome.Stopped && !outcome.Failed;
            if (shutDown) {
                if (prompts_->ShutdownCountdown(this)) {
                    SaveSettings();
                    prompts_->ShutDownComputer(this);
                }
            } else {
                PlayEndSound();
            }
            shutdownBox_->setChecked(false);
            shutdownBox_->setVisible(false);
            statusLabel_->clear();
            job_.OutputFileName = remembered;
            Refresh();
            if (outcome.Failed) prompts_->ShowError(this, Q(outcome.Error));
        });
    } catch (...) {
        shutdownBox_->setVisible(false);
        statusLabel_->clear();
        job_.OutputFileName = remembered;
        Refresh();
        throw;
    }
}

bool TMainForm::Stop() {
    if (!encoding_ || worker_->StopRequested()) return worker_->StopRequested();
    if (!prompts_->AskYesNo(this, "Interrupt", "Interrupt processing?")) return false;
    stopButton_->setEnabled(false);
    worker_->RequestStop();
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void TMainForm::StartEncode(TMPEGEncodeJob_OutputFileType type,
                            std::function<void(const TEncodeOutcome&)> done) {
    if (encoding_) throw Exception("Now encoding");
    encodeDone_ = std::move(done);
    SetEncodingState(true);
    const TEncodeDriverOptions options = DriverOptions();
    const int priority =
        isActiveWindow() ? Settings().TaskPriority_Active : Settings().TaskPriority_NonActive;
    try {
        worker_->Start(job_, type, options, priority);
    } catch (...) {
        SetEncodingState(false);
        encodeDone_ = nullptr;
        throw;
    }
    progressTimer_->start();
}

void TMainForm::SetEncodingState(bool encoding) {
    encoding_ = encoding;
    for (QWidget* w :
         std::initializer_list<QWidget*>{videoEdit_, audioEdit_, outputEdit_, videoBrowse_, audioBrowse_,
                                         outputBrowse_, configureButton_, loadButton_, saveButton_})
        w->setEnabled(!encoding);
    encodeButton_->setEnabled(!encoding);
    stopButton_->setEnabled(encoding);
    if (!encoding)
        Refresh();
    else
        for (QAbstractButton* b : streamTypes_->buttons()) b->setEnabled(false);
}

void TMainForm::ApplyProgress() {
    TEncodeProgress p = worker_->TakeProgress();
    const int64_t maximum = std::max<int64_t>(1, p.GaugeMax);
    // QProgressBar counts in int: long encodes are shown in proportion.
    const int64_t scale = maximum > INT32_MAX ? maximum / INT32_MAX + 1 : 1;
    gauge_->setRange(0, static_cast<int>(maximum / scale));
    gauge_->setValue(static_cast<int>(std::min(p.GaugePosition, maximum) / scale));
    progressLabel_->setText(QString::asprintf("%lld/%lld", static_cast<long long>(p.FramesDone),
                                              static_cast<long long>(p.FrameTotal)));
    if (!p.Elapsed.isEmpty()) elapsedLabel_->setText(p.Elapsed);
    if (!p.Remaining.isEmpty()) remainingLabel_->setText(p.Remaining);
    if (!p.SourceTime.isEmpty()) positionLabel_->setText(p.SourceTime);
    if (p.StatusChanged && !p.Status.isEmpty()) statusLabel_->setText(p.Status);
    if (logForm_)
        for (const QString& line : p.LogLines) logForm_->AddLine(line);
    if (p.PreviewChanged && Settings().PreviewFrequency > 0) {
        if (p.Preview.isNull()) {
            preview_->SetBlack(p.PreviewSize);
            FitToPreview();
        } else {
            preview_->SetImage(p.Preview);
        }
    }
}

void TMainForm::OnEncodeFinished() {
    progressTimer_->stop();
    ApplyProgress();
    if (worker_->StopRequested()) QApplication::restoreOverrideCursor();
    SetEncodingState(false);
    auto done = std::move(encodeDone_);
    encodeDone_ = nullptr;
    if (done) done(worker_->Outcome());
    emit EncodeEnded();
    if (closeWhenEncoded_) close();
}

void TMainForm::PlayEndSound() {
    if (Settings().EnableEncodeFinish) prompts_->Beep();
}

// ---- Window events -------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!encoding_) {
        if (jobPreview_) jobPreview_->close();
        if (logForm_) logForm_->close();
        event->accept();
        return;
    }
    // An encode runs: closing stops it and the window goes once the file is finished.
    event->ignore();
    if (closeWhenEncoded_ || Stop()) closeWhenEncoded_ = true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!encoding_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
    if (files.empty()) return;
    event->acceptProposedAction();
    RunCommand([this, files] { DropFiles(files); });
}

} // namespace larkeen
