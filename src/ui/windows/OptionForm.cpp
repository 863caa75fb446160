/*
 * Builds a five-tab dialog over a TEnvironmentSettings reference and fills every control from it
 * at construction. The CPU boxes show a separate request mask, cpuRequests_, not the settings. The
 * plugin page changes the shared plugin list directly, so each plugin's priority and enabled state
 * are recorded first. accept reads all controls into a copy, checks it with
 * CheckEnvironmentOptions, and only then writes it back and applies it. reject, or the destructor
 * when neither has run, puts the recorded plugin state back, and UpdateEnables keeps dependent
 * controls in step with their ticks.
 */
#include "ui/windows/OptionForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <thread>

#include "MPEGEncoder/dsp/CPUFeatures.h"
#include "app/driver/OptionRules.h"
#include "app/driver/SettingsFile.h"
#include "platform/Files.h"
#include "source/plugin/CXPluginList.h"
#include "ui/MainForm.h"
#include "ui/MainFormSupport.h"
#include "ui/OutputNaming.h"
#include "ui/UiPrompts.h"

namespace larkeen {

using mainform::Q;
using mainform::S;

namespace {

// Caption and pattern pairs separated by bars, the form the browse handler passes to
// ToQtFileFilters, with kEncoderFilterAll appended after it.
const char* const kEncoderFilter =
    "MPEG-Audio encoder(*.exe)|*.exe|SCMPX.exe|SCMPX.exe|MAENC.exe|MAENC.exe|tooLAME.exe|tooLAME.exe|"
    "L3ENC.exe|L3ENC.exe|8hz-mp3.exe|8hz-mp3.exe|gogo.exe|gogo.exe";
// Linux programs have no extension: every file is offered too.
const char* const kEncoderFilterAll = "|All files(*)|*";
const char* const kSoundFilter = "Wave file(*.wav)|*.wav|All files(*.*)|*.*";
// Column indices of the plugin tree; the name column also carries each plugin's key under
// Qt::UserRole and its enabled tick.
enum TPluginColumn { PluginName, PluginFile, PluginPriority };

// Puts an edit and its browse button on one line; stretch factor 1 gives all spare width to the
// edit.
QHBoxLayout* FileRow(QLineEdit* edit, QPushButton* browse) {
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(browse);
    return row;
}

} // namespace

TOptionForm::TOptionForm(TEnvironmentSettings& settings, TUiPrompts& prompts, QWidget* parent)
    : QDialog(parent), settings_(settings), prompts_(prompts) {
    setWindowTitle("Global settings");
    // The working copy of the requested CPU features: the boxes show it, and only accept stores it
    // back, after ResolveCPUFeatureRequest has checked it against cpuAvailable_.
    cpuRequests_ = settings.CPUFeatureRequests;
    cpuAvailable_ = AvailableCPUFeatures();
    // The plugin page edits the shared list in place, so each plugin's key, priority and enabled
    // state are saved here for reject to restore.
    for (const auto& item : TCXPluginList::GetPluginList().AllItems())
        pluginsBefore_.push_back({item->KeyName(), item->Priority(), item->Enabled()});

    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->addTab(BuildGeneralPage(), "General");
    pages_->addTab(BuildMPEGPage(), "MPEG");
    pages_->addTab(BuildCPUPage(), "CPU");
    pages_->addTab(BuildSoundPage(), "Sounds");
    pages_->addTab(BuildPluginPage(), "Corvex plugins");
    layout->addWidget(pages_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TOptionForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TOptionForm::reject);
    layout->addWidget(buttons);
    // Runs only after all pages exist, because UpdateEnables reads controls from several of them
    // (multithread_, prefetch_, the encoder ticks) and ShowCPURequests needs every CPU box.
    ShowCPURequests();
    UpdateEnables();
    resize(560, 440);
}

// A dialog destroyed without OK or Cancel still undoes its plugin edits; taken_ keeps the undo
// from running twice.
TOptionForm::~TOptionForm() {
    if (!taken_) reject();
}

QWidget* TOptionForm::BuildGeneralPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* folders = new QFormLayout;
    // edit is a reference to a member pointer, so assigning it sets the member; the browse lambda
    // then copies the pointer value. A cancelled folder dialog returns an empty string and leaves
    // the text as it was.
    auto folderRow = [&](QLineEdit*& edit, const std::string& value, const QString& title) {
        edit = new QLineEdit(Q(value), page);
        auto* browse = new QPushButton("Browse", page);
        connect(browse, &QPushButton::clicked, this, [this, edit, title] {
            const QString chosen = QFileDialog::getExistingDirectory(this, title, edit->text());
            if (!chosen.isEmpty()) edit->setText(chosen);
        });
        return FileRow(edit, browse);
    };
    folders->addRow("&Output:",
                    folderRow(outputFolder_, settings_.OutputFolderName, "Select folder for output files"));
    folders->addRow("&Temporary:",
                    folderRow(tempFolder_, settings_.TempFolderName, "Select folder for temporary files"));
    layout->addLayout(folders);

    auto* canopus = new QGroupBox("Canopus DVRaptor DV Codec", page);
    auto* canopusLayout = new QVBoxLayout(canopus);
    dv411_ = new QCheckBox("Interpolate YUV data from 4:1:1 to 4:4:4", canopus);
    dv411_->setChecked(settings_.EnableDVCodec411to444);
    dvYUV_ = new QCheckBox("Use YUV color space conversion instead of YCbCr", canopus);
    dvYUV_->setChecked(settings_.EnableDVCodecYUV);
    // Both codec groups show a ticked box that cannot be changed; ReadControls never reads it.
    auto alwaysOn = [](QWidget* parent) {
        auto* box =
            new QCheckBox("Allow reading of reference AVI files over the network (always on)", parent);
        box->setChecked(true);
        box->setEnabled(false);
        return box;
    };
    canopusLayout->addWidget(dv411_);
    canopusLayout->addWidget(dvYUV_);
    canopusLayout->addWidget(alwaysOn(canopus));
    layout->addWidget(canopus);
    auto* giga = new QGroupBox("Panasonic and I-O DATA DV GigaAVI CODEC", page);
    auto* gigaLayout = new QVBoxLayout(giga);
    gigaLayout->addWidget(alwaysOn(giga));
    layout->addWidget(giga);
    layout->addStretch();
    return page;
}

QWidget* TOptionForm::BuildMPEGPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    bitsPerSecond_ = new QCheckBox("Enter bit rates in bps instead of kbps", page);
    // The tick comes from the stored edit step, and ReadControls replaces that step with whatever
    // BitRateEditStepFor gives for the tick, so only the bps or kbps choice is carried over.
    bitsPerSecond_->setChecked(BitRateInBitsPerSecond(settings_.MPEGVideoBitRateEditStep));
    layout->addWidget(bitsPerSecond_);
    auto* encoders = new QGroupBox("External MPEG audio encoders", page);
    auto* grid = new QGridLayout(encoders);
    // Builds one encoder line in grid row row: tick, path and browse. The three out-parameters set
    // the member pointers that UpdateEnables and ReadControls use, and toggling the tick runs
    // UpdateEnables again.
    auto encoderRow = [&](int row, const char* caption, bool used, const std::string& file, QCheckBox*& box,
                          QLineEdit*& edit, QPushButton*& browse) {
        box = new QCheckBox(caption, encoders);
        box->setChecked(used);
        edit = new QLineEdit(Q(file), encoders);
        browse = new QPushButton("Browse", encoders);
        grid->addWidget(box, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(browse, row, 2);
        connect(box, &QCheckBox::toggled, this, &TOptionForm::UpdateEnables);
        connect(browse, &QPushButton::clicked, this, [this, edit] {
            TFileDialogRequest request;
            request.Caption = "MPEG-Audio encoder";
            request.Filters = ToQtFileFilters(std::string(kEncoderFilter) + kEncoderFilterAll);
            request.FileName = edit->text();
            // A cancelled file dialog returns no value and leaves the path unchanged.
            if (const auto file = prompts_.OpenFile(this, request)) edit->setText(*file);
        });
    };
    encoderRow(0, "Layer-2:", settings_.UseMPEGAudioEncoder2, settings_.MPEGAudioEncoderFileName2, useLayer2_,
               layer2File_, layer2Browse_);
    encoderRow(1, "Layer-3:", settings_.UseMPEGAudioEncoder3, settings_.MPEGAudioEncoderFileName3, useLayer3_,
               layer3File_, layer3Browse_);
    layout->addWidget(encoders);
    layout->addStretch();
    return page;
}

QWidget* TOptionForm::BuildCPUPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* features = new QGroupBox("Processor", page);
    auto* featureLayout = new QVBoxLayout(features);
    // Each caption is paired with its feature bit; the pairs are kept in cpuBoxes_ so
    // ShowCPURequests can re-tick every box from one mask.
    const std::pair<const char*, uint32_t> boxes[] = {{"Use MMX", CPUFeature_MMX},
                                                      {"Use MMX-2", CPUFeature_MMX2},
                                                      {"Use SSE (KNI)", CPUFeature_SSE},
                                                      {"Use 3D Now!", CPUFeature_3DNow},
                                                      {"Use multithreading", CPUFeature_MultiProcessor}};
    for (const auto& [caption, bit] : boxes) {
        auto* box = new QCheckBox(caption, features);
        // Features the processor lacks stay listed but greyed out.
        box->setEnabled((cpuAvailable_ & bit) != 0);
        // bit = bit copies the structured binding, which a C++17 lambda cannot capture directly.
        // clicked fires only on user clicks, not on setChecked, so re-ticking in ShowCPURequests
        // does not call this handler again. The result is a whole mask, so all boxes are redrawn
        // from it.
        connect(box, &QCheckBox::clicked, this, [this, bit = bit](bool ticked) {
            cpuRequests_ = ToggleCPURequest(cpuRequests_, bit, ticked, cpuAvailable_);
            ShowCPURequests();
            UpdateEnables();
        });
        featureLayout->addWidget(box);
        cpuBoxes_.emplace_back(box, bit);
        // Kept because UpdateEnables uses this tick to decide the pipeline and prefetch controls.
        if (bit == CPUFeature_MultiProcessor) multithread_ = box;
    }
    auto* cpus = new QHBoxLayout;
    cpus->addWidget(new QLabel("Number of CPUs:", features));
    // hardware_concurrency returns 0 when the count is unknown, so at least 1 is shown. The field
    // is read-only and never saved.
    auto* count = new QLineEdit(QString::number(std::max(1u, std::thread::hardware_concurrency())), features);
    count->setReadOnly(true);
    count->setMaximumWidth(60);
    cpus->addWidget(count);
    cpus->addStretch();
    featureLayout->addLayout(cpus);
    layout->addWidget(features);

    auto* threads = new QGroupBox("Multithreading", page);
    auto* threadLayout = new QVBoxLayout(threads);
    videoPipeline_ = new QCheckBox("Pipelined video encoding", threads);
    videoPipeline_->setChecked(settings_.EnableVideoPipeline);
    analyzePipeline_ = new QCheckBox("Pipelined motion search", threads);
    analyzePipeline_->setChecked(settings_.EnableVideoAnalyzePipeline);
    prefetch_ = new QCheckBox("Prefetch video", threads);
    prefetch_->setChecked(settings_.EnableFetchVideo);
    connect(prefetch_, &QCheckBox::toggled, this, &TOptionForm::UpdateEnables);
    prefetchSize_ = new QSpinBox(threads);
    // The spin box counts megabytes: FetchSizeMB converts the stored byte count for display, and
    // FetchSizeBytes converts it back in ReadControls.
    prefetchSize_->setRange(0, kMaxFetchSizeMB);
    prefetchSize_->setSuffix(" MB");
    prefetchSize_->setValue(FetchSizeMB(settings_.FetchSize));
    memoryCheck_ = new QCheckBox("Check free memory", threads);
    memoryCheck_->setChecked(settings_.FetchSizeVideoCheck);
    threadLayout->addWidget(videoPipeline_);
    threadLayout->addWidget(analyzePipeline_);
    auto* fetchRow = new QHBoxLayout;
    fetchRow->addWidget(prefetch_);
    fetchRow->addWidget(prefetchSize_);
    fetchRow->addWidget(memoryCheck_);
    fetchRow->addStretch();
    threadLayout->addLayout(fetchRow);
    layout->addWidget(threads);
    layout->addStretch();
    return page;
}

QWidget* TOptionForm::BuildSoundPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    finishSound_ = new QCheckBox("Done encoding", page);
    finishSound_->setChecked(settings_.EnableEncodeFinish);
    soundFile_ = new QLineEdit(Q(settings_.EncodeFinish), page);
    auto* browse = new QPushButton("Browse", page);
    connect(browse, &QPushButton::clicked, this, [this] {
        TFileDialogRequest request;
        request.Caption = "Sound file";
        request.Filters = ToQtFileFilters(kSoundFilter);
        request.FileName = soundFile_->text();
        if (const auto file = prompts_.OpenFile(this, request)) soundFile_->setText(*file);
    });
    layout->addWidget(finishSound_);
    layout->addLayout(FileRow(soundFile_, browse));
    layout->addStretch();
    return page;
}

QWidget* TOptionForm::BuildPluginPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel("Sources are opened by the first enabled reader, in priority order, that "
                            "accepts the file. Right-click a reader to change its priority.",
                            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    plugins_ = new QTreeWidget(page);
    plugins_->setRootIsDecorated(false);
    plugins_->setHeaderLabels({"Name", "File", "Priority"});
    plugins_->header()->setStretchLastSection(false);
    plugins_->header()->setSectionResizeMode(PluginName, QHeaderView::Stretch);
    plugins_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click on empty space gives row -1 and opens no menu. Increase adds 1 and reduce
    // subtracts 1; a dismissed menu returns null and changes nothing.
    connect(plugins_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int row = plugins_->indexOfTopLevelItem(plugins_->itemAt(at));
        if (row < 0) return;
        QMenu menu(this);
        QAction* up = menu.addAction("Increase priority");
        QAction* down = menu.addAction("Reduce priority");
        QAction* chosen = menu.exec(plugins_->viewport()->mapToGlobal(at));
        if (chosen) ChangePluginPriority(row, chosen == up ? 1 : -1);
        (void)down;
    });
    // A change to the tick enables or disables the plugin in the shared list at once, found by the
    // key in UserRole; changes in other columns are ignored.
    connect(plugins_, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* row, int column) {
        if (column != PluginName) return;
        if (auto item = TCXPluginList::GetPluginList().FindByKeyName(
                S(row->data(PluginName, Qt::UserRole).toString())))
            item->SetEnabled(row->checkState(PluginName) == Qt::Checked);
    });
    layout->addWidget(plugins_);
    FillPluginRows();
    return page;
}

void TOptionForm::FillPluginRows() {
    // Blocks itemChanged while rows are rebuilt; otherwise each setCheckState would trigger the
    // handler that writes the tick back into the plugin.
    const QSignalBlocker block(plugins_);
    plugins_->clear();
    // Rows follow the sorted order, so a plugin's row can move after its priority changes; the key
    // in UserRole, not the row index, identifies it.
    for (const auto& item : TCXPluginList::GetPluginList().AllSortedItems()) {
        std::string name;
        try {
            // A plugin that is not usable, or throws while giving its name, still gets a row so it
            // can be switched off or moved in priority.
            name = item->IsUsable() ? item->PluginName() : "An error has occurred";
        } catch (const std::exception&) {
            name = "An error has occurred";
        }
        auto* row = new QTreeWidgetItem(plugins_);
        row->setText(PluginName, Q(name));
        row->setText(PluginFile, Q(ExtractFileName(item->FileName())));
        row->setText(PluginPriority, QString::number(item->Priority()));
        row->setData(PluginName, Qt::UserRole, Q(item->KeyName()));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(PluginName, item->Enabled() ? Qt::Checked : Qt::Unchecked);
    }
}

// Example: row 2 with delta 1 raises that plugin's priority by one. The list is then refilled in
// sorted order, and the loop selects the row with the same key, wherever it ended up.
void TOptionForm::ChangePluginPriority(int row, int delta) {
    QTreeWidgetItem* shown = plugins_->topLevelItem(row);
    // A row past the end gives null and changes nothing.
    if (!shown) return;
    const std::string key = S(shown->data(PluginName, Qt::UserRole).toString());
    if (auto item = TCXPluginList::GetPluginList().FindByKeyName(key))
        item->SetPriority(item->Priority() + delta);
    FillPluginRows();
    for (int i = 0; i < plugins_->topLevelItemCount(); ++i)
        if (S(plugins_->topLevelItem(i)->data(PluginName, Qt::UserRole).toString()) == key)
            plugins_->setCurrentItem(plugins_->topLevelItem(i));
}

void TOptionForm::ShowCPURequests() {
    // Sets only the ticks; which boxes are enabled was fixed from cpuAvailable_ when the page was
    // built.
    for (auto& [box, bit] : cpuBoxes_) box->setChecked((cpuRequests_ & bit) != 0);
}

void TOptionForm::UpdateEnables() {
    // MultithreadEnablesFor decides which thread and prefetch controls are usable from the
    // multithread and prefetch ticks. An unticked encoder makes its path read-only rather than
    // disabled, so the path can still be read.
    const TMultithreadEnables e = MultithreadEnablesFor(multithread_->isChecked(), prefetch_->isChecked());
    videoPipeline_->setEnabled(e.Pipelines);
    analyzePipeline_->setEnabled(e.Pipelines);
    prefetch_->setEnabled(e.PrefetchBox);
    prefetchSize_->setEnabled(e.PrefetchSize);
    memoryCheck_->setEnabled(e.PrefetchSize);
    layer2File_->setReadOnly(!useLayer2_->isChecked());
    layer2Browse_->setEnabled(useLayer2_->isChecked());
    layer3File_->setReadOnly(!useLayer3_->isChecked());
    layer3Browse_->setEnabled(useLayer3_->isChecked());
}

// Copies every control into s, trimming folder and file texts. Plugins are taken from the shared
// list, which already holds the edits made on the plugin page.
void TOptionForm::ReadControls(TEnvironmentSettings& s) const {
    s.OutputFolderName = S(outputFolder_->text().trimmed());
    s.TempFolderName = S(tempFolder_->text().trimmed());
    s.EnableDVCodec411to444 = dv411_->isChecked();
    s.EnableDVCodecYUV = dvYUV_->isChecked();
    s.MPEGVideoBitRateEditStep = BitRateEditStepFor(bitsPerSecond_->isChecked());
    s.UseMPEGAudioEncoder2 = useLayer2_->isChecked();
    s.MPEGAudioEncoderFileName2 = S(layer2File_->text().trimmed());
    s.UseMPEGAudioEncoder3 = useLayer3_->isChecked();
    s.MPEGAudioEncoderFileName3 = S(layer3File_->text().trimmed());
    // The requests are resolved against the available features before they are stored.
    s.CPUFeatureRequests = ResolveCPUFeatureRequest(cpuRequests_, cpuAvailable_);
    s.EnableVideoPipeline = videoPipeline_->isChecked();
    s.EnableVideoAnalyzePipeline = analyzePipeline_->isChecked();
    s.EnableFetchVideo = prefetch_->isChecked();
    s.FetchSize = FetchSizeBytes(prefetchSize_->value());
    s.FetchSizeVideoCheck = memoryCheck_->isChecked();
    s.EnableEncodeFinish = finishSound_->isChecked();
    s.EncodeFinish = S(soundFile_->text().trimmed());
    s.Plugins.clear();
    for (const auto& item : TCXPluginList::GetPluginList().AllItems())
        s.Plugins.push_back({item->KeyName(), item->Priority(), item->Enabled()});
}

// Checks a copy first: if there is a problem the error is shown, the dialog stays open and
// settings_ is untouched. Only on success is settings_ replaced and applied to the plugin list,
// and taken_ set so that reject and the destructor leave the plugins alone.
void TOptionForm::accept() {
    TEnvironmentSettings edited = settings_;
    ReadControls(edited);
    if (const std::optional<std::string> problem = CheckEnvironmentOptions(edited)) {
        prompts_.ShowError(this, Q(*problem));
        return;
    }
    settings_ = std::move(edited);
    ApplyEnvironmentSettings(settings_, TCXPluginList::GetPluginList());
    taken_ = true;
    QDialog::accept();
}

void TOptionForm::reject() {
    if (!taken_) {
        // The plugins were edited in place: they go back as they were.
        TCXPluginList& list = TCXPluginList::GetPluginList();
        // Each saved plugin is looked up by key; one no longer found is skipped.
        for (const TPluginSetting& p : pluginsBefore_)
            if (auto item = list.FindByKeyName(p.KeyName)) {
                item->SetPriority(p.Priority);
                item->SetEnabled(p.Enabled);
            }
        taken_ = true;
    }
    // The dialog's own reject runs only while it is shown; the plugin restore above runs either
    // way.
    if (isVisible()) QDialog::reject();
}

void ShowOptionDialog(TMainForm& form) {
    // The dialog is created on the heap and deleted when closed; open() makes it window-modal and
    // returns at once. The main window refreshes only on accepted.
    auto* dialog = new TOptionForm(form.Settings(), form.Prompts(), &form);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QObject::connect(dialog, &QDialog::accepted, &form, [&form] { form.Refresh(); });
    dialog->open();
}

} // namespace larkeen
