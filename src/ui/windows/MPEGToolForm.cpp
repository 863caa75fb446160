/*
 * Five pages of MPEG tools are offered here: basic multiplex and demultiplex of one video and one
 * audio file, multiplex of a stream list, saving single streams from a file, and cut/join of a
 * file list. Each button goes through RunCommand, and each Start method checks its inputs, asks
 * about overwriting, copies the widget values and hands a work callable, plus an optional after
 * step, to Begin. Begin refuses a second job, disables the pages and starts a timer that polls the
 * task's fraction and text. When the task signals Finished, OnWorkEnded stops the timer,
 * re-enables the pages and records the result. The multiplex and join lists live in muxList_ and
 * joinList_, and their rows are rebuilt from them after every change.
 */
#include "ui/windows/MPEGToolForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "MPEGEncoder/system/Engine.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "tools/JoinTime.h"
#include "tools/MPEGToolErrors.h"
#include "ui/MainForm.h"
#include "ui/MainFormSupport.h"
#include "ui/OutputNaming.h"
#include "ui/UiPrompts.h"
#include "ui/windows/ToolTask.h"

namespace larkeen {

using mainform::Q;
using mainform::S;

namespace {

// Poll period for copying the task's progress into the gauge and status label while a job runs.
constexpr int kToolRefreshMs = 100;
// Gauge resolution: a task fraction of 0..1 becomes 0..1000, e.g. 0.4567 gives 456 because the
// product is truncated.
constexpr int kGaugeSteps = 1000;
// Filters are in "caption|patterns|caption|patterns" form, which ToQtFileFilters converts for the
// file dialogs.
const char* const kMPEGFilter =
    "MPEG file(*.mpg;*.mpeg;*.m1v;*.m2v;*.mpv;*.mp2;*.mpa;*.ac3;*.vob;*.dat)|"
    "*.mpg;*.mpeg;*.m1v;*.m2v;*.mpv;*.mp2;*.mpa;*.ac3;*.vob;*.dat|All files(*.*)|*";
const char* const kVideoFilter =
    "MPEG video(*.m1v;*.m2v;*.mpv;*.mpg)|*.m1v;*.m2v;*.mpv;*.mpg|All files(*.*)|*";
const char* const kAudioFilter =
    "MPEG audio(*.mp2;*.mpa;*.mp1;*.ac3;*.mpg)|*.mp2;*.mpa;*.mp1;*.ac3;*.mpg|All files(*.*)|*";
const char* const kSystemFilter = "MPEG file(*.mpg;*.mpeg)|*.mpg;*.mpeg|All files(*.*)|*";
// The stream types offered in every type box, in this order; MakeTypeBox stores each enumerator's
// int as item data and TypeOf reads it back.
const TMPEGSystemEncoder_StreamType kSystemTypes[] = {
    MPEGSystemEncoder_StreamType_MPEG1,         MPEGSystemEncoder_StreamType_MPEG1_VBR,
    MPEGSystemEncoder_StreamType_MPEG1_VideoCD, MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal,
    MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR};

// A list whose rows are moved by drag and drop: the window moves its own
// entries and fills the rows again.
class TMovableRows : public QTreeWidget {
public:
    // Called with the source and target row after a drop; while unset, drops change nothing.
    std::function<void(int from, int to)> OnMove;
    explicit TMovableRows(QWidget* parent) : QTreeWidget(parent) {
        setRootIsDecorated(false);
        // InternalMove lets Qt start the drag, but dropEvent below cancels Qt's own move, so the
        // window's list stays the only place the order is kept.
        setDragDropMode(QAbstractItemView::InternalMove);
        setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

protected:
    // The dragged row is taken as the current item; dropping on empty space below the rows targets
    // the last row, e.g. with 5 rows the target is 4.
    void dropEvent(QDropEvent* event) override {
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        const int from = indexOfTopLevelItem(currentItem());
        const int to = target ? indexOfTopLevelItem(target) : topLevelItemCount() - 1;
        // Ignoring the drop action while accepting the event stops QTreeWidget from moving or
        // removing items itself; the OnMove handler rebuilds the rows from the list instead.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // indexOfTopLevelItem gives -1 when no item is current, and then nothing moves.
        if (from >= 0 && OnMove) OnMove(from, to);
    }
};

// A missing or unreadable file gives 0 instead of throwing; the progress callbacks treat 0 as an
// unknown size and report fraction 0.
int64_t SizeOf(const std::string& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<int64_t>(size);
}

// Indices come in the order selectedItems returns them, which need not be row order; only
// top-level rows exist in these lists.
std::vector<int> SelectedRowsOf(QTreeWidget* rows) {
    std::vector<int> selected;
    for (QTreeWidgetItem* item : rows->selectedItems()) selected.push_back(rows->indexOfTopLevelItem(item));
    return selected;
}

} // namespace

// All five pages are built before the progress row; building them sets the member widget pointers
// that the Start methods read later. Qt::Window makes this a separate window even though it has a
// parent.
TMPEGToolForm::TMPEGToolForm(TUiPrompts& prompts, std::string tempFolder, QWidget* parent)
    : QWidget(parent, Qt::Window), prompts_(prompts), tempFolder_(std::move(tempFolder)) {
    setObjectName("MPEGToolForm");
    setWindowTitle("MPEG tools");
    // One task object serves every job in turn; its Finished signal is what ends each run in
    // OnWorkEnded.
    task_ = new TToolTask(this);
    connect(task_, &TToolTask::Finished, this, &TMPEGToolForm::OnWorkEnded);
    timer_ = new QTimer(this);
    timer_->setInterval(kToolRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TMPEGToolForm::ShowProgress);

    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->addTab(BuildBasicMultiplexPage(), "Basic multiplex");
    pages_->addTab(BuildBasicDemultiplexPage(), "Basic demultiplex");
    pages_->addTab(BuildMultiplexPage(), "Multiplex");
    pages_->addTab(BuildDemultiplexPage(), "Demultiplex");
    pages_->addTab(BuildJoinPage(), "Cut/Join");
    layout->addWidget(pages_, 1);
    auto* progress = new QHBoxLayout;
    gauge_ = new QProgressBar(this);
    gauge_->setRange(0, kGaugeSteps);
    gauge_->setValue(0);
    status_ = new QLabel(this);
    status_->setMinimumWidth(260);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setEnabled(false);
    // Cancel goes through Stop, which asks before interrupting and does nothing when idle.
    connect(cancel_, &QPushButton::clicked, this, [this] { Stop(); });
    progress->addWidget(gauge_, 1);
    progress->addWidget(status_, 1);
    progress->addWidget(cancel_);
    layout->addLayout(progress);
    resize(680, 460);
}

TMPEGToolForm::~TMPEGToolForm() = default;

// ---- Pages -------------------------------------------------------------------------------

QComboBox* TMPEGToolForm::MakeTypeBox(QWidget* parent, TMPEGSystemEncoder_StreamType selected) {
    // The entry equal to selected becomes current; if selected is not in kSystemTypes, the first
    // entry stays current.
    auto* box = new QComboBox(parent);
    for (TMPEGSystemEncoder_StreamType t : kSystemTypes) {
        box->addItem(MPEGSystemStreamTypeName(t), static_cast<int>(t));
        if (t == selected) box->setCurrentIndex(box->count() - 1);
    }
    return box;
}

// Relies on each item's data being the enumerator's int stored by MakeTypeBox.
TMPEGSystemEncoder_StreamType TMPEGToolForm::TypeOf(QComboBox* box) {
    return static_cast<TMPEGSystemEncoder_StreamType>(box->currentData().toInt());
}

// The button opens a save or open dialog seeded with the edit's text and writes the choice back;
// cancelling leaves the edit as it was. caption and filter are kept as raw pointers, and every
// caller here passes literals or file-level constants.
QPushButton* TMPEGToolForm::BrowseButton(QWidget* parent, QLineEdit* edit, bool save, const char* caption,
                                         const char* filter) {
    auto* button = new QPushButton("Browse", parent);
    // The copy capture takes the edit pointer, save flag and both string pointers into the
    // handler.
    connect(button, &QPushButton::clicked, this, [=, this] {
        TFileDialogRequest request;
        request.Caption = caption;
        request.Filters = ToQtFileFilters(filter);
        request.FileName = edit->text();
        if (save) {
            // SaveFile returns a result whose File member is the chosen name, while OpenFile
            // returns the name itself.
            if (const auto chosen = prompts_.SaveFile(this, request)) edit->setText(chosen->File);
        } else if (const auto chosen = prompts_.OpenFile(this, request)) {
            edit->setText(*chosen);
        }
    });
    return button;
}

QWidget* TMPEGToolForm::BuildBasicMultiplexPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    basicVideo_ = new QLineEdit(page);
    basicAudio_ = new QLineEdit(page);
    basicOutput_ = new QLineEdit(page);
    basicType_ = MakeTypeBox(page, MPEGSystemEncoder_StreamType_MPEG1);
    grid->addWidget(new QLabel("Video file:", page), 0, 0);
    grid->addWidget(basicVideo_, 0, 1);
    grid->addWidget(BrowseButton(page, basicVideo_, false, "Video file", kVideoFilter), 0, 2);
    grid->addWidget(new QLabel("Audio file:", page), 1, 0);
    grid->addWidget(basicAudio_, 1, 1);
    grid->addWidget(BrowseButton(page, basicAudio_, false, "Audio file", kAudioFilter), 1, 2);
    grid->addWidget(new QLabel("Output file:", page), 2, 0);
    grid->addWidget(basicOutput_, 2, 1);
    grid->addWidget(BrowseButton(page, basicOutput_, true, "Output file", kSystemFilter), 2, 2);
    grid->addWidget(new QLabel("Type:", page), 3, 0);
    grid->addWidget(basicType_, 3, 1);
    auto* start = new QPushButton("Start", page);
    // Going through RunCommand turns validation exceptions into error boxes instead of letting
    // them escape the slot.
    connect(start, &QPushButton::clicked, this, [this] { RunCommand([this] { StartBasicMultiplex(); }); });
    startButtons_ << start;
    grid->addWidget(start, 4, 2);
    grid->setRowStretch(5, 1);
    return page;
}

QWidget* TMPEGToolForm::BuildBasicDemultiplexPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    splitInput_ = new QLineEdit(page);
    splitVideo_ = new QLineEdit(page);
    splitAudio_ = new QLineEdit(page);
    // The outputs follow the input's name until they are edited.
    connect(splitInput_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited fires only on typing, not on setText, so a name picked with Browse leaves the
        // outputs alone. ChangeFileExt with "" drops the extension, e.g. "clip.mpg" gives
        // "clip.m1v" and "clip.mp2".
        const std::string base = ChangeFileExt(S(text), "");
        splitVideo_->setText(Q(base + ".m1v"));
        splitAudio_->setText(Q(base + ".mp2"));
    });
    grid->addWidget(new QLabel("Input file:", page), 0, 0);
    grid->addWidget(splitInput_, 0, 1);
    grid->addWidget(BrowseButton(page, splitInput_, false, "Input file", kSystemFilter), 0, 2);
    grid->addWidget(new QLabel("Video file:", page), 1, 0);
    grid->addWidget(splitVideo_, 1, 1);
    grid->addWidget(BrowseButton(page, splitVideo_, true, "Video file", kVideoFilter), 1, 2);
    grid->addWidget(new QLabel("Audio file:", page), 2, 0);
    grid->addWidget(splitAudio_, 2, 1);
    grid->addWidget(BrowseButton(page, splitAudio_, true, "Audio file", kAudioFilter), 2, 2);
    auto* start = new QPushButton("Start", page);
    connect(start, &QPushButton::clicked, this, [this] { RunCommand([this] { StartBasicDemultiplex(); }); });
    startButtons_ << start;
    grid->addWidget(start, 3, 2);
    grid->setRowStretch(4, 1);
    return page;
}

QWidget* TMPEGToolForm::BuildMultiplexPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* rows = new TMovableRows(page);
    // A drop moves the entry in muxList_ and rebuilds the rows, keeping row i equal to
    // muxList_[i].
    rows->OnMove = [this](int from, int to) { MoveMultiplexItem(from, to); };
    muxRows_ = rows;
    muxRows_->setHeaderLabels({"File", "Stream", "Details"});
    muxRows_->header()->resizeSection(0, 200);
    muxRows_->header()->resizeSection(1, 160);
    layout->addWidget(muxRows_, 1);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton("Add", page);
    connect(add, &QPushButton::clicked, this, [this] {
        RunCommand([this] {
            TFileDialogRequest request;
            request.Caption = "Add MPEG file";
            request.Filters = ToQtFileFilters(kMPEGFilter);
            request.Multiple = true;
            // With Multiple set, the chosen names come back as one newline-separated string, split
            // here with empty pieces dropped.
            if (const auto files = prompts_.OpenFile(this, request))
                AddMultiplexFiles(files->split('\n', Qt::SkipEmptyParts));
        });
    });
    auto* remove = new QPushButton("Delete", page);
    connect(remove, &QPushButton::clicked, this, [this] {
        // Delete asks no question; the rows are rebuilt from the shortened list.
        RemoveListEntries(muxList_, SelectedRowsOf(muxRows_));
        FillMultiplexRows();
    });
    auto* clear = new QPushButton("Clear", page);
    connect(clear, &QPushButton::clicked, this, [this] {
        // The question is asked only when the list has something in it.
        if (muxList_.empty() || !prompts_.AskOkCancel(this, "Clear", "Clear list?")) return;
        muxList_.clear();
        FillMultiplexRows();
    });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(clear);
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* output = new QHBoxLayout;
    muxOutput_ = new QLineEdit(page);
    muxType_ = MakeTypeBox(page, MPEGSystemEncoder_StreamType_MPEG2_Program);
    output->addWidget(new QLabel("Output file:", page));
    output->addWidget(muxOutput_, 1);
    output->addWidget(BrowseButton(page, muxOutput_, true, "Output file", kSystemFilter));
    output->addWidget(muxType_);
    auto* start = new QPushButton("Start", page);
    connect(start, &QPushButton::clicked, this, [this] { RunCommand([this] { StartMultiplex(); }); });
    startButtons_ << start;
    output->addWidget(start);
    layout->addLayout(output);
    return page;
}

QWidget* TMPEGToolForm::BuildDemultiplexPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* input = new QHBoxLayout;
    demuxInput_ = new QLineEdit(page);
    // The name is set only by ChooseDemultiplexInput, so the table always belongs to the shown
    // file.
    demuxInput_->setReadOnly(true);
    auto* browse = new QPushButton("Browse", page);
    connect(browse, &QPushButton::clicked, this, [this] {
        RunCommand([this] {
            TFileDialogRequest request;
            request.Caption = "Input file";
            request.Filters = ToQtFileFilters(kMPEGFilter);
            // Reading the streams runs as a task through Begin, so choosing a file while a job
            // runs throws "Now processing".
            if (const auto file = prompts_.OpenFile(this, request)) ChooseDemultiplexInput(S(*file));
        });
    });
    startButtons_ << browse;
    input->addWidget(new QLabel("Input file:", page));
    input->addWidget(demuxInput_, 1);
    input->addWidget(browse);
    layout->addLayout(input);
    demuxRows_ = new QTreeWidget(page);
    demuxRows_->setRootIsDecorated(false);
    demuxRows_->setHeaderLabels({"Stream", "Details", "Size"});
    demuxRows_->header()->resizeSection(0, 180);
    demuxRows_->header()->resizeSection(1, 320);
    connect(demuxRows_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The item pointer is used at once, since RunCommand runs the command before returning.
        RunCommand([this, item] { SaveDemultiplexStream(demuxRows_->indexOfTopLevelItem(item)); });
    });
    layout->addWidget(demuxRows_, 1);
    layout->addWidget(new QLabel("Double-click a stream to save it.", page));
    return page;
}

QWidget* TMPEGToolForm::BuildJoinPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* rows = new TMovableRows(page);
    rows->OnMove = [this](int from, int to) { MoveJoinItem(from, to); };
    joinRows_ = rows;
    joinRows_->setHeaderLabels({"File", "Start", "End", "State"});
    joinRows_->header()->resizeSection(0, 280);
    // Double-click opens the edit dialog for that row, as the Edit button does for the first
    // selected row.
    connect(joinRows_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        RunCommand([this, item] { EditJoinItem(joinRows_->indexOfTopLevelItem(item)); });
    });
    layout->addWidget(joinRows_, 1);
    auto* buttons = new QHBoxLayout;
    // Each button is wired through RunCommand; buttons and page are captured by reference, which
    // holds because the helper is called only inside this method.
    auto addButton = [&](const char* caption, std::function<void()> command) {
        auto* b = new QPushButton(caption, page);
        connect(b, &QPushButton::clicked, this, [this, command] { RunCommand(command); });
        buttons->addWidget(b);
        return b;
    };
    addButton("Add", [this] {
        TFileDialogRequest request;
        request.Caption = "Add MPEG file";
        request.Filters = ToQtFileFilters(kMPEGFilter);
        request.Multiple = true;
        if (const auto files = prompts_.OpenFile(this, request))
            AddJoinFiles(files->split('\n', Qt::SkipEmptyParts));
    });
    addButton("Edit", [this] {
        const std::vector<int> rows = SelectedRowsOf(joinRows_);
        // Only the first returned selected row is edited; with nothing selected the button does
        // nothing.
        if (!rows.empty()) EditJoinItem(rows.front());
    });
    addButton("Delete", [this] { DeleteJoinItems(SelectedRowsOf(joinRows_)); });
    addButton("Correct", [this] { CorrectJoinList(); });
    buttons->addStretch();
    layout->addLayout(buttons);
    auto* output = new QHBoxLayout;
    joinOutput_ = new QLineEdit(page);
    joinType_ = MakeTypeBox(page, MPEGSystemEncoder_StreamType_MPEG1);
    output->addWidget(new QLabel("Output file:", page));
    output->addWidget(joinOutput_, 1);
    output->addWidget(BrowseButton(page, joinOutput_, true, "Output file", kSystemFilter));
    output->addWidget(joinType_);
    joinStart_ = new QPushButton("Start", page);
    connect(joinStart_, &QPushButton::clicked, this, [this] { RunCommand([this] { StartJoin(); }); });
    startButtons_ << joinStart_;
    output->addWidget(joinStart_);
    layout->addLayout(output);
    return page;
}

// ---- Running work ------------------------------------------------------------------------

void TMPEGToolForm::RunCommand(const std::function<void()>& command) {
    // EAbort ends a command quietly; any other std::exception is shown with its text, and other
    // exception types pass on to the caller.
    try {
        command();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        prompts_.ShowError(this, Q(e.what()));
    }
}

bool TMPEGToolForm::Busy() const {
    return task_->Running();
}

QString TMPEGToolForm::ProgressText() const {
    return status_->text();
}

QString TMPEGToolForm::ResultText() const {
    return resultText_;
}

// Blank names throw, a missing file needs no question, and otherwise the user's answer decides;
// callers return without starting when this gives false.
bool TMPEGToolForm::ConfirmOverwrite(const std::string& output) {
    if (Trim(output).empty()) throw EMPEGCutError("No output file name was specified");
    if (!FileExists(output)) return true;
    return prompts_.AskOkCancel(this, "Overwrite",
                                Q(Format("The file \"%s\" already exists.\nOverwrite it?", output.c_str())));
}

void TMPEGToolForm::Begin(const QString& done, std::function<void(TToolTaskControl&)> work,
                          std::function<void()> after) {
    // RunCommand shows this as an error box, so a second job never replaces a running one.
    if (Busy()) throw Exception("Now processing");
    doneText_ = done;
    // after_ and the cleared result are set before the task starts, so OnWorkEnded always finds
    // this job's after step and the after step may fill resultText_.
    after_ = std::move(after);
    resultText_.clear();
    task_->Start(std::move(work));
    // Disabling the tab widget blocks every page's controls during a job; only Cancel stays
    // usable.
    pages_->setEnabled(false);
    cancel_->setEnabled(true);
    gauge_->setValue(0);
    timer_->start();
}

void TMPEGToolForm::ShowProgress() {
    // The task's fraction is scaled to the gauge range, e.g. 0.25 shows 250 of 1000.
    gauge_->setValue(static_cast<int>(task_->Fraction() * kGaugeSteps));
    status_->setText(task_->Text());
}

void TMPEGToolForm::OnWorkEnded() {
    timer_->stop();
    // One last poll, so the status shows the task's final text before the result replaces it.
    ShowProgress();
    pages_->setEnabled(true);
    cancel_->setEnabled(false);
    // after_ is moved out and cleared, so the after step and the shared results it captured do not
    // outlive this job.
    auto after = std::move(after_);
    after_ = nullptr;
    // A stop wins over an error; the after step runs only when the job finished without either.
    if (task_->Stopped()) {
        resultText_ = "Stopped";
    } else if (!task_->Error().isEmpty()) {
        resultText_ = task_->Error();
        prompts_.ShowError(this, task_->Error());
    } else {
        // The gauge is filled only on success; a stopped or failed job keeps its last polled
        // value.
        gauge_->setValue(kGaugeSteps);
        if (after) after();
        // An after step may leave its own result, such as "No streams were found"; otherwise the
        // done text given to Begin is shown.
        if (resultText_.isEmpty()) resultText_ = doneText_;
    }
    status_->setText(resultText_);
    emit WorkEnded();
}

// True means nothing is running, a stop was already asked for, or the user agreed; false only when
// the user answers No.
bool TMPEGToolForm::Stop() {
    if (!Busy()) return true;
    if (task_->StopRequested()) return true;
    // A second Cancel after a stop request returns above without asking again.
    if (!prompts_.AskYesNo(this, "Interrupt", "Interrupt processing?")) return false;
    task_->RequestStop();
    return true;
}

void TMPEGToolForm::closeEvent(QCloseEvent* event) {
    if (Busy()) {
        // The window goes once the work has stopped.
        event->ignore();
        // The single-shot connection closes the window once the task finishes, when Busy is false
        // and the close is accepted; if the user declines, the window stays open.
        if (Stop()) connect(task_, &TToolTask::Finished, this, &QWidget::close, Qt::SingleShotConnection);
        return;
    }
    event->accept();
}

// ---- Basic multiplex and demultiplex ------------------------------------------------------

void TMPEGToolForm::StartBasicMultiplex() {
    const std::string video = S(basicVideo_->text().trimmed()), audio = S(basicAudio_->text().trimmed());
    const std::string output = S(basicOutput_->text().trimmed());
    // One of the two inputs may be left empty, but not both.
    if (video.empty() && audio.empty()) throw EMPEGCutError("No input file name was specified");
    if (!ConfirmOverwrite(output)) return;
    const TMPEGSystemEncoder_StreamType type = TypeOf(basicType_);
    // The names and type are copied into the work callable, so the work never reads the widgets.
    Begin("Done", [=, this](TToolTaskControl& control) {
        BasicMultiplexMPEG(video, audio, output, type, tempFolder_, [&](int64_t written) {
            // The fraction stays 0 because no total size is known; 3145728 written bytes show as 3
            // MB.
            control.Report(0, Format("Outputting to file... %f MB", written / 1048576.0));
        });
    });
}

void TMPEGToolForm::StartBasicDemultiplex() {
    const std::string input = S(splitInput_->text().trimmed());
    const std::string video = S(splitVideo_->text().trimmed()), audio = S(splitAudio_->text().trimmed());
    if (input.empty()) throw EMPEGCutError("No input file name was specified");
    if (video.empty() && audio.empty()) throw EMPEGCutError("No output file name was specified");
    // Every non-empty output is confirmed; declining any of them starts nothing.
    for (const std::string& out : {video, audio})
        if (!out.empty() && !ConfirmOverwrite(out)) return;
    // The input size is read once before the job; 0 means unknown and keeps the fraction at 0.
    const int64_t size = SizeOf(input);
    Begin("Done", [=](TToolTaskControl& control) {
        BasicDemultiplexMPEG(input, video, audio, [&](int64_t read) {
            // The fraction is capped at 1, e.g. 50 MB read of a 200 MB input gives 0.25.
            control.Report(size > 0 ? std::min(1.0, double(read) / double(size)) : 0,
                           Format("%f MB", read / 1048576.0));
        });
    });
}

// ---- Multiplex list ----------------------------------------------------------------------

void TMPEGToolForm::AddMultiplexFiles(const QStringList& files) {
    for (const QString& file : files) {
        // A file without streams throws; streams added from earlier files in the same call stay in
        // muxList_ and the rows are not refilled.
        const std::vector<TMPEGListItem> found = ListMPEGFileStreams(S(file));
        if (found.empty()) throw EMPEGCutError(Format("The file %s has no MPEG streams", S(file).c_str()));
        muxList_.insert(muxList_.end(), found.begin(), found.end());
    }
    FillMultiplexRows();
}

void TMPEGToolForm::FillMultiplexRows() {
    // Rows are rebuilt from scratch so that row i always matches muxList_[i], which drag, delete
    // and selection rely on.
    muxRows_->clear();
    for (const TMPEGListItem& item : muxList_) {
        auto* row = new QTreeWidgetItem(muxRows_);
        row->setText(0, Q(ExtractFileName(item.FileName)));
        row->setToolTip(0, Q(item.FileName));
        row->setText(1, Q(MPEGDemuxStreamName(item.StreamId, item.SubstreamId)));
        row->setText(2, Q(item.Format.Description));
    }
}

void TMPEGToolForm::MoveMultiplexItem(int from, int to) {
    // MoveListEntry returns the entry's new index, and the selection follows it.
    const int now = MoveListEntry(muxList_, from, to);
    FillMultiplexRows();
    if (QTreeWidgetItem* row = muxRows_->topLevelItem(now)) muxRows_->setCurrentItem(row);
}

void TMPEGToolForm::StartMultiplex() {
    if (muxList_.empty()) throw EMPEGCutError("No source files were specified");
    const std::string output = S(muxOutput_->text().trimmed());
    if (!ConfirmOverwrite(output)) return;
    // The work gets its own copy of the list and the chosen type, taken at start.
    const std::vector<TMPEGListItem> items = muxList_;
    const TMPEGSystemEncoder_StreamType type = TypeOf(muxType_);
    Begin("Done", [=, this](TToolTaskControl& control) {
        MultiplexMPEGList(items, output, type, tempFolder_, [&](int64_t written) {
            control.Report(0, Format("Outputting to file... %f MB", written / 1048576.0));
        });
    });
}

// ---- Demultiplex -------------------------------------------------------------------------

void TMPEGToolForm::ChooseDemultiplexInput(const std::string& file) {
    demuxInput_->setText(Q(file));
    // The old table and entries are cleared before listing, so a stopped or failed listing leaves
    // both empty.
    demuxRows_->clear();
    demuxEntries_.clear();
    // The shared vector is written by the work and read by the after step; both callables hold it,
    // so it lives until the later of them is gone.
    auto found = std::make_shared<std::vector<TMPEGDemuxEntry>>();
    Begin(
        "Done",
        [file, found](TToolTaskControl& control) {
            control.Report(0, "Reading " + ExtractFileName(file) + "...");
            *found = ListMPEGDemuxEntries(file);
        },
        [this, found] {
            demuxEntries_ = *found;
            for (const TMPEGDemuxEntry& e : demuxEntries_) {
                auto* row = new QTreeWidgetItem(demuxRows_);
                row->setText(0, Q(e.Name));
                row->setText(1, Q(e.Description));
                row->setText(2, Q(Format("%lld bytes", static_cast<long long>(e.Entry.Bytes))));
            }
            // This text replaces "Done" when the file has no streams.
            if (demuxEntries_.empty()) resultText_ = "No streams were found";
        });
}

void TMPEGToolForm::SaveDemultiplexStream(int row) {
    // Rows outside demuxEntries_, such as -1, are ignored.
    if (row < 0 || row >= static_cast<int>(demuxEntries_.size())) return;
    // The entry is copied, so the job keeps its own stream data.
    const TMPEGDemuxEntry entry = demuxEntries_[static_cast<size_t>(row)];
    TFileDialogRequest request;
    request.Caption = Q(Format("\"%s\" stream storage", entry.Name.c_str()));
    request.Filters = ToQtFileFilters("All files(*.*)|*");
    request.Directory = Q(ExtractFilePath(entry.DefaultFile));
    request.FileName = Q(ExtractFileName(entry.DefaultFile));
    const std::optional<TFileDialogResult> chosen = prompts_.SaveFile(this, request);
    if (!chosen) return;
    // The input is whatever file the table was last listed from, since the edit is read-only.
    const std::string input = S(demuxInput_->text());
    const std::string output = S(chosen->File);
    const int64_t size = SizeOf(input);
    Begin("Done", [=](TToolTaskControl& control) {
        // One stream is written, to the one file chosen in the dialog.
        DemultiplexMPEGStreams(input, {{entry.Entry, output}}, [&](int64_t read) {
            control.Report(size > 0 ? std::min(1.0, double(read) / double(size)) : 0,
                           Format("%f MB", read / 1048576.0));
        });
    });
}

// ---- Cut/Join ----------------------------------------------------------------------------

void TMPEGToolForm::AddJoinFiles(const QStringList& files) {
    for (const QString& file : files) {
        // New items keep their default start, end and exclusion.
        TMPEGTool_CutItem item;
        item.FileName = S(file);
        joinList_.push_back(item);
    }
    if (Trim(S(joinOutput_->text())).empty() && !joinList_.empty()) {
        // An output name is suggested only while the field is blank, e.g. "a/b.mpg" gives
        // "a/b-joined.mpg", and the stream type is guessed from the first file.
        joinOutput_->setText(Q(ChangeFileExt(joinList_.front().FileName, "") + "-joined.mpg"));
        try {
            const TMPEGSystemEncoder_StreamType guess = GuessMPEGJoinStreamType(joinList_.front().FileName);
            const int index = joinType_->findData(static_cast<int>(guess));
            // findData gives -1 when the guessed type is not offered, and then the current type is
            // kept.
            if (index >= 0) joinType_->setCurrentIndex(index);
        } catch (const std::exception&) {
            // The join itself says what is wrong with the file.
        }
    }
    FillJoinRows();
}

void TMPEGToolForm::FillJoinRows() {
    joinRows_->clear();
    for (const TMPEGTool_CutItem& item : joinList_) {
        auto* row = new QTreeWidgetItem(joinRows_);
        row->setText(0, Q(item.FileName));
        row->setText(1, Q(JoinItemStartText(item)));
        row->setText(2, Q(JoinItemEndText(item)));
        row->setText(3, Q(JoinItemStateText(item)));
        if (item.Excluded)
            for (int c = 0; c < 4; ++c)
                row->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
    }
}

void TMPEGToolForm::MoveJoinItem(int from, int to) {
    const int now = MoveListEntry(joinList_, from, to);
    FillJoinRows();
    if (QTreeWidgetItem* row = joinRows_->topLevelItem(now)) joinRows_->setCurrentItem(row);
}

void TMPEGToolForm::DeleteJoinItems(const std::vector<int>& rows) {
    RemoveListEntries(joinList_, rows);
    FillJoinRows();
}

void TMPEGToolForm::EditJoinItem(int row) {
    if (row < 0 || row >= static_cast<int>(joinList_.size())) return;
    // The reference stays valid because the modal dialog leaves joinList_ unchanged until it
    // returns.
    TMPEGTool_CutItem& item = joinList_[static_cast<size_t>(row)];
    QDialog dialog(this);
    dialog.setWindowTitle("Edit join item");
    auto* form = new QFormLayout(&dialog);
    auto* file = new QLineEdit(Q(item.FileName), &dialog);
    file->setReadOnly(true);
    auto* start = new QLineEdit(Q(JoinItemStartText(item)), &dialog);
    // An unset End shows as an empty field with the "(Last)" placeholder.
    auto* end = new QLineEdit(item.End ? Q(JoinItemEndText(item)) : QString(), &dialog);
    end->setPlaceholderText("(Last)");
    form->addRow("File:", file);
    form->addRow("Start (hh:mm:ss.ff or #frame):", start);
    form->addRow("End (empty: to the end):", end);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Bad input keeps the dialog open with an error; an empty end is allowed, a start that does
    // not parse is not.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        const std::optional<TJoinTimePoint> s = ParseJoinTime(S(start->text().trimmed()));
        const std::optional<TJoinTimePoint> e = ParseJoinTime(S(end->text().trimmed()));
        if (!s || (!end->text().trimmed().isEmpty() && !e)) {
            prompts_.ShowError(&dialog, "A time is hh:mm:ss.ff or #frame");
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) return;
    // The start parsed when OK was accepted, so dereferencing it here holds; an empty end clears
    // End.
    item.Start = *ParseJoinTime(S(start->text().trimmed()));
    item.End = end->text().trimmed().isEmpty() ? std::nullopt : ParseJoinTime(S(end->text().trimmed()));
    FillJoinRows();
}

void TMPEGToolForm::CorrectJoinList() {
    if (joinList_.empty()) throw EMPEGCutError("No source files were specified");
    if (!prompts_.AskOkCancel(this, "Automatic correction",
                              "Automatically fix the join list to avoid errors?"))
        return;
    // The check corrects a copy of the list; the copy replaces joinList_ in the after step.
    auto list = std::make_shared<TMPEGTool_CutList>(joinList_);
    const TMPEGSystemEncoder_StreamType type = TypeOf(joinType_);
    Begin(
        "Checked",
        [list, type](TToolTaskControl& control) {
            control.Report(0, "Checking the join list...");
            CheckMPEGJoinList(*list, type, true);
        },
        [this, list] {
            // The corrected list is taken only when it has as many entries as joinList_; otherwise
            // the rows are just redrawn.
            if (list->size() == joinList_.size()) joinList_ = *list;
            FillJoinRows();
        });
}

void TMPEGToolForm::StartJoin() {
    if (joinList_.empty()) throw EMPEGCutError("No source files were specified");
    const std::string output = S(joinOutput_->text().trimmed());
    if (!ConfirmOverwrite(output)) return;
    // List and result are shared between the work, which fills them, and the after step, which
    // reads them.
    auto list = std::make_shared<TMPEGTool_CutList>(joinList_);
    auto result = std::make_shared<TMPEGJoinResult>();
    TMPEGJoinOptions options;
    options.StreamType = TypeOf(joinType_);
    options.TempFolder = tempFolder_;
    Begin(
        "Done",
        [list, output, options, result](TToolTaskControl& control) mutable {
            // The progress callback is set inside the work so it reports to this run's control;
            // options is captured by value, which needs mutable.
            options.OnProgress = [&](const TMPEGJoinProgress& p) { control.Report(p.Fraction, p.Text); };
            *result = RunMPEGJoin(*list, output, options);
        },
        [this, list, result] {
            // As with correction, the join's updated list replaces joinList_ only when the sizes
            // match.
            if (list->size() == joinList_.size()) joinList_ = *list;
            FillJoinRows();
            // The total time of the join replaces "Done" as the result text.
            resultText_ = Q(Format("%f sec total", result->Seconds));
        });
}

void ShowMPEGToolWindow(TMainForm& main) {
    // The existing window is found by its object name among the main window's direct children, so
    // one window is reused.
    auto* form = main.findChild<TMPEGToolForm*>("MPEGToolForm", Qt::FindDirectChildrenOnly);
    if (!form) form = new TMPEGToolForm(main.Prompts(), main.TempFolder(), &main);
    // The temp folder is refreshed on every show, not only on creation.
    form->SetTempFolder(main.TempFolder()); // the settings may have changed since
    form->show();
    form->raise();
}

} // namespace larkeen
