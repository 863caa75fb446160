/*
 * The main window holds the current project in job_, shows it in the source, output and
 * stream-type controls, and runs encodes through a TEncodeWorker. Typing in the line edits writes
 * straight into job_ unless updateBlock_ is set; Refresh copies job_ back into the controls under
 * such a block, so filling the edits does not feed back into the project. Button clicks and drops
 * go through RunCommand. File choices, drops and configuration loads change job_ first and then
 * call Refresh. Settings are loaded at construction and saved, together with the current project,
 * on destruction; StartUp then applies the command line.
 */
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
#include "ui/settings/MPEGConfigDialog.h"
#include "ui/windows/BatchEncodeForm.h"

namespace larkeen {

using namespace mainform;

// A null prompts object is replaced by a default TUiPrompts, and the settings object is bound to
// its file name here.
TMainForm::TMainForm(std::shared_ptr<TUiPrompts> prompts, QWidget* parent)
    : QMainWindow(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<TUiPrompts>()),
      settings_(SettingsFileName()) {
    setWindowTitle(kApplicationTitle);
    setAcceptDrops(true);
    worker_ = new TEncodeWorker(this);
    // Asked on the main thread while an external audio encoder runs: OK keeps waiting for it, and
    // Cancel lets the stop go ahead.
    worker_->ConfirmExternalEncoderStop = [this] {
        return prompts_->AskOkCancel(this, "Interrupt", "Please close the external encoder.");
    };
    // Finished arrives only after the encode thread has ended; the timer pulls progress every
    // kProgressRefreshMs.
    connect(worker_, &TEncodeWorker::Finished, this, &TMainForm::OnEncodeFinished);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressRefreshMs);
    connect(progressTimer_, &QTimer::timeout, this, &TMainForm::ApplyProgress);
    // The controls must exist before LoadSettings, which sizes the preview, and before Refresh,
    // which fills them.
    BuildControls();
    BuildMenus();
    LoadSettings();
    Refresh();
}

TMainForm::~TMainForm() {
    // This only asks for a stop; the worker is a child of this window, and its own destructor then
    // waits for the encode thread.
    if (worker_->Running()) worker_->RequestStop();
    // Settings and the current project are saved on every destruction of the window.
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
    // Each button action runs inside RunCommand, like every other user command in this window.
    connect(encodeButton_, &QPushButton::clicked, this, [this] { RunCommand([this] { Encode(); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { RunCommand([this] { Stop(); }); });
    buttons->addWidget(encodeButton_);
    buttons->addWidget(stopButton_);
    buttons->addStretch();
    top->addLayout(buttons);

    auto* progress = new QGroupBox("Progress", central);
    auto* grid = new QGridLayout(progress);
    gauge_ = new QProgressBar(progress);
    // A range of 0 to 1 with value 0 shows an empty gauge before any encode.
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
    // Hidden from the start; TickShutdownBox can still change its state.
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
        // updateBlock_ is non-zero while Refresh fills the edits, so only the user's typing
        // changes the project.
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
    // The last stream type stays checked until Refresh sets the project's own type.
    streamTypes_->button(kStreamTypeCount - 1)->setChecked(true);
    connect(streamTypes_, &QButtonGroup::idClicked, this, [this](int id) {
        // idClicked comes from user clicks, not from the setChecked calls in Refresh; the block
        // check guards against that as well.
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
    connect(configureButton_, &QPushButton::clicked, this, [this] { RunCommand([this] { Configure(); }); });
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

    // All three time labels start at zero, in the same clock format the encode later uses.
    const QString zero = Q(FormatClockTime(0));
    progressLabel_->setText("0/0");
    elapsedLabel_->setText(zero);
    remainingLabel_->setText(zero);
    positionLabel_->setText(zero);
}

QRadioButton* TMainForm::StreamTypeButton(int type) const {
    // Returns null when type has no button in the group.
    return qobject_cast<QRadioButton*>(streamTypes_->button(type));
}

QString TMainForm::ProgressText() const {
    return progressLabel_->text();
}

QString TMainForm::StatusText() const {
    return statusLabel_->text();
}

void TMainForm::SetStatusText(const QString& text) {
    statusLabel_->setText(text);
}

std::string TMainForm::TempFolder() const {
    return settings_.Settings().TempFolderName;
}

void TMainForm::TickShutdownBox(bool ticked) {
    shutdownBox_->setChecked(ticked);
}

// ---- Settings and start-up -------------------------------------------------------------

void TMainForm::LoadSettings() {
    // Settings are loaded against the current environment and plug-in list, then applied, and only
    // then is the preview size read from them.
    settings_.Load(CurrentSettingsEnvironment(TCXPluginList::GetPluginList()));
    ApplyEnvironmentSettings(settings_.Settings(), TCXPluginList::GetPluginList());
    preview_->SetPreviewSize(QSize(Settings().PreviewWidth, Settings().PreviewHeight));
}

void TMainForm::SaveSettings() {
    try {
        const std::string folder = ConfigFolder();
        // The configuration folder is created first, so the save can succeed on a first run.
        if (!folder.empty()) ForceDirectories(folder);
        settings_.Save(CurrentSettingsEnvironment(TCXPluginList::GetPluginList()));
        const std::string current = CurrentProjectFileName();
        // The project is written back to the current project file, which StartUp reopens on the
        // next start when no project is given.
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
    // A media file named on the command line is opened through OpenProject, just as a project file
    // is.
    const bool projectArgument =
        !argument.empty() && (kind == TFileKind::Project || kind == TFileKind::Media);
    bool loaded = false;
    if (projectArgument) {
        try {
            OpenProject(argument);
            loaded = true;
        } catch (const std::exception&) {
            if (close) {
                // With the close option, a project that fails to open ends the program. The quit
                // is queued so that it takes effect once the event loop runs.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                return;
            }
        }
    }
    // Otherwise the project left at the last exit is reopened; if that fails, nothing is said.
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
    // Results left by a batch encode are shown in a log window that deletes itself on close, and
    // the file is removed, so they appear only once.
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
    // Without the encode option, start-up ends here.
    if (!params.HasOption("encode")) return;
    // Run from the event loop after StartUp has returned, with the output type that the project
    // holds at that moment.
    QTimer::singleShot(1, this, [this, close] {
        const TMPEGEncodeJob_OutputFileType type = job_.OutputFileType;
        try {
            StartEncode(type, [this, close](const TEncodeOutcome& outcome) {
                // With close, a failed encode ends the program with no sound and no message.
                // Otherwise the end sound plays and any error is shown first. Every outcome quits.
                if (outcome.Failed && close) {
                    qApp->quit();
                    return;
                }
                PlayEndSound();
                if (outcome.Failed) prompts_->ShowError(this, Q(outcome.Error));
                qApp->quit();
            });
        } catch (const std::exception& e) {
            // A start that throws is reported unless close is set, and the program quits either
            // way.
            if (!close) prompts_->ShowError(this, Q(e.what()));
            qApp->quit();
        }
    });
}

// ---- Project -------------------------------------------------------------------------

void TMainForm::Refresh() {
    // The block keeps the edit handlers, which check updateBlock_, from writing these texts back
    // into job_.
    TUpdateBlock block(updateBlock_);
    videoEdit_->setText(Q(job_.Source().Video.SourceFileName));
    audioEdit_->setText(Q(job_.Source().Audio.SourceFileName));
    outputEdit_->setText(Q(job_.OutputFileName));
    summaryEdit_->setText(Q(job_.MPEG.GetSummaryText()));
    const int type = static_cast<int>(job_.MPEG.OutputStreamType);
    if (QAbstractButton* b = streamTypes_->button(type)) b->setChecked(true);
    // The stream types are locked while encoding, or when the configuration marks the type as
    // read-only.
    for (QAbstractButton* b : streamTypes_->buttons())
        b->setEnabled(!encoding_ && !job_.MPEG.OutputStreamType_ReadOnly);
}

void TMainForm::OpenProject(const std::string& fileName) {
    // The file is loaded into a separate job first, so a file that fails to load leaves job_ and
    // the current project name untouched.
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
        BatchWindow(*this).OpenList(fileName);
        BatchWindow(*this).show();
        return;
    case TFileKind::Project:
    case TFileKind::Media:
        OpenProject(fileName);
        return;
    }
}

void TMainForm::ShowSourcePreview() {
    // The old picture is cleared first, so a source that cannot be read leaves the preview empty
    // instead of showing the previous source.
    preview_->Clear();
    try {
        // There is nothing to show when the output has no video or no video file is named.
        if (!OutputStreamHasVideo(job_.MPEG.OutputStreamType) ||
            Trim(job_.Source().Video.SourceFileName).empty())
            return;
        TMPEGEncodeJob_DataReader reader(job_, DataReader_PrepareVideo);
        // A source that the reader yields as a video stream has no decoded frame to show.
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
    // Acts only when previews are on and auto-resize is set. A preview size set in the settings
    // wins over the picture's own size.
    if (s.PreviewFrequency <= 0 || !s.PreviewAutoResizeWindow || preview_->Image().isNull()) return;
    QSize shown = s.PreviewWidth > 0 && s.PreviewHeight > 0 ? QSize(s.PreviewWidth, s.PreviewHeight)
                                                            : preview_->Image().size();
    const QScreen* screen = this->screen();
    const QRect work = screen ? screen->availableGeometry() : QRect();
    const QRect fitted = FitWindowToPicture(geometry(), preview_->size(), shown, minimumSizeHint(), work);
    // The window only grows: a fitted rectangle that is not wider or taller than the window is not
    // applied.
    if (fitted.size().width() > width() || fitted.size().height() > height()) setGeometry(fitted);
}

void TMainForm::ApplyPreviewSize() {
    preview_->SetPreviewSize(QSize(Settings().PreviewWidth, Settings().PreviewHeight));
    FitToPreview();
}

void TMainForm::DropFiles(const std::vector<std::string>& files) {
    TBusyCursor busy;
    // Each media file is probed for both streams.
    const TDropPlan plan =
        PlanDroppedFiles(files, [](const std::string& name) { return Probe(name, kCX_StreamType_Both); });
    // At most one of the three documents is set in a plan, and when one is, Video and Audio are
    // empty.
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
        // Only file names are listed, without their folders.
        statusLabel_->setText("Not used: " + names.join(", "));
    }
}

void TMainForm::ChooseVideoFile(const std::string& fileName) {
    TBusyCursor busy;
    const TSourceFileInfo video = Probe(fileName, kCX_StreamType_Both);
    TSourceChoiceOptions options;
    options.OutputFolder = Settings().OutputFolderName;
    ChooseVideoSource(job_, fileName, video, options);
    // The stream type follows from the new video together with the audio source already in the
    // job; an empty audio name is probed too.
    ChooseOutputStreamType(job_, video, Probe(job_.Source().Audio.SourceFileName, kCX_StreamType_Audio));
    Refresh();
    ShowSourcePreview();
}

void TMainForm::ChooseAudioFile(const std::string& fileName) {
    TBusyCursor busy;
    // The current video is probed again, so the audio choice and the stream type take it into
    // account.
    const TSourceFileInfo video = Probe(job_.Source().Video.SourceFileName, kCX_StreamType_Both);
    const TSourceFileInfo audio = Probe(fileName, kCX_StreamType_Audio);
    TSourceChoiceOptions options;
    options.OutputFolder = Settings().OutputFolderName;
    ChooseAudioSource(job_, fileName, audio, video, options);
    ChooseOutputStreamType(job_, video, audio);
    Refresh();
}

void TMainForm::SetOutputStreamType(int type) {
    // Ids outside the radio buttons are ignored.
    if (type < 0 || type >= kStreamTypeCount) return;
    job_.MPEG.OutputStreamType = static_cast<TMPEGConfig_OutputStreamType>(type);
    // The output extension follows the new type, for example when switching from a video-only type
    // to a system stream.
    ReplaceOutputExtension();
    Refresh();
}

void TMainForm::Configure() {
    if (encoding_) return; // the encode reads the project
    bool streamTypeChanged = false;
    if (!ExecMPEGConfigDialog(this, job_, Settings(), &streamTypeChanged, prompts_.get())) return;
    // An empty output name stays empty rather than becoming an extension with no name.
    if (streamTypeChanged && !job_.OutputFileName.empty()) ReplaceOutputExtension();
    Refresh();
}

void TMainForm::ReplaceOutputExtension() {
    job_.OutputFileName = OutputNameForStreamType(job_.OutputFileName, job_.MPEG);
}

void TMainForm::LoadConfiguration(const std::string& fileName) {
    // Only the MPEG configuration is replaced; the sources and output name are kept, apart from
    // the output's extension.
    LoadMPEGConfigFromFile(job_.MPEG, fileName);
    ReplaceOutputExtension();
    Refresh();
}

std::string TMainForm::DialogFolder(const std::string& key) const {
    // Entries are stored under key + ".InitialDir", so key "Video" looks for "Video.InitialDir"; a
    // key that is not found gives an empty folder.
    for (const auto& [k, folder] : settings_.Settings().DialogFolders)
        if (k == key + ".InitialDir") return folder;
    return std::string();
}

void TMainForm::RememberDialogFolder(const std::string& key, const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    // A file name with no folder part changes nothing. An existing entry is updated in place,
    // otherwise one is appended, so each key appears only once.
    if (folder.empty()) return;
    for (auto& [k, value] : Settings().DialogFolders)
        if (k == key + ".InitialDir") {
            value = folder;
            return;
        }
    Settings().DialogFolders.emplace_back(key + ".InitialDir", folder);
}

// ---- Window events -------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* event) {
    if (!encoding_) {
        // When idle, the preview and log windows are closed along with the main window.
        if (jobPreview_) jobPreview_->close();
        if (logForm_) logForm_->close();
        event->accept();
        return;
    }
    // An encode runs: closing stops it and the window goes once the file is finished.
    event->ignore();
    // The first close asks Stop, which may be declined. Once a stop has been agreed, a later close
    // does not ask again.
    if (closeWhenEncoded_ || Stop()) closeWhenEncoded_ = true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // Drops are refused while encoding, since they would change the project that the encode reads.
    if (!encoding_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
    if (files.empty()) return;
    event->acceptProposedAction();
    // The file list is captured by value, so the command does not depend on the drop event, which
    // ends when dropEvent returns.
    RunCommand([this, files] { DropFiles(files); });
}

} // namespace larkeen
