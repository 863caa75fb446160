/*
 * Keeps a list of encode jobs in a window, runs them one after another through the main window's
 * encoder, and saves the list to the current batch file after each change. Rows are never edited
 * in place: each command changes list_, and RefreshRows rebuilds every row from it. While it does,
 * refreshing_ is raised so the rebuild's own itemChanged signals are ignored. Buttons, menu
 * entries and drops all go through RunCommand, which shows errors and swallows EAbort. A run goes
 * from Start through RunNext and JobEnded for each job and ends in FinishRun, which restores the
 * main window's earlier project.
 */
#include "ui/windows/BatchEncodeForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <chrono>
#include <ctime>

#include "app/driver/BatchRun.h"
#include "app/persist/ComponentFiler.h"
#include "platform/AppFolders.h"
#include "platform/Files.h"
#include "platform/StrUtils.h"
#include "ui/MainForm.h"
#include "ui/MainFormSupport.h"
#include "ui/OutputNaming.h"
#include "ui/settings/MPEGConfigDialog.h"

namespace larkeen {

using mainform::Q;
using mainform::S;

namespace {

// Pairs of caption and pattern separated by '|', turned into Qt filters by ToQtFileFilters.
const char* const kBatchFilter = "Larkeen Batch Encoding session(*.lkb)|*.lkb|All Files(*.*)|*.*";
enum TBatchColumn { ColumnProject, ColumnDestination, ColumnDetails };
// Indexed by TMPEGEncodeJob_OutputFileType; ContextMenu builds one entry for each of the four.
const char* const kDestinationNames[] = {"MPEG file", "AVI file", "WAVE file", "Sequential BMP/PPM files"};

// Seconds since the epoch with a fractional part, so per-job durations keep sub-second precision.
double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Formats a Now value as the locale's date and time (%x %X); the cast drops the fraction of a
// second.
std::string DateText(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%x %X", &tm);
    return text;
}

} // namespace

// InternalMove with extended selection lets rows be dragged within the list, and dropEvent turns
// the drop into a RowMoved signal.
TBatchListView::TBatchListView(QWidget* parent) : QTreeWidget(parent) {
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Setting IgnoreAction stops Qt's InternalMove from moving rows itself. Only the topmost selected
// row's index is reported: from starts at the row count so std::min finds the smallest index. A
// drop below all rows targets the last row, so rows 3 and 5 dropped on row 1 emit RowMoved(3, 1).
void TBatchListView::dropEvent(QDropEvent* event) {
    // The window moves its own item and rebuilds the rows; the view moves nothing.
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (selected.isEmpty()) return;
    int from = topLevelItemCount();
    for (QTreeWidgetItem* item : selected) from = std::min(from, indexOfTopLevelItem(item));
    const int to = target ? indexOfTopLevelItem(target) : topLevelItemCount() - 1;
    emit RowMoved(from, to);
}

// Builds the list view, the command buttons and the Delete shortcut, then loads the last used list
// from CurrentBatchFileName when that file exists.
TBatchEncodeForm::TBatchEncodeForm(TMainForm& main)
    : QWidget(&main, Qt::Window), main_(main), prompts_(main.Prompts()) {
    setObjectName("BatchEncodeForm");
    setWindowTitle("Batch encoding");
    auto* layout = new QVBoxLayout(this);
    rows_ = new TBatchListView(this);
    rows_->setRootIsDecorated(false);
    rows_->setHeaderLabels({"Project file", "Destination", "Details"});
    rows_->header()->resizeSection(ColumnProject, 220);
    rows_->header()->resizeSection(ColumnDestination, 300);
    rows_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(rows_, &TBatchListView::RowMoved, this,
            [this](int from, int to) { RunCommand([=, this] { MoveRow(from, to); }); });
    connect(rows_, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ContextMenu()->exec(rows_->viewport()->mapToGlobal(at)); });
    connect(rows_, &QTreeWidget::itemDoubleClicked, this,
            [this] { RunCommand([this] { EditConfiguration(); }); });
    // RefreshRows sets check states, which emits itemChanged; refreshing_ filters those out so
    // only a user's tick reaches SetEncodedMark. Only the project column carries the check box.
    connect(rows_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        if (refreshing_ > 0 || column != ColumnProject) return;
        const int index = rows_->indexOfTopLevelItem(row);
        // Index and state are copied now because SetEncodedMark rebuilds the rows, deleting this
        // row object.
        const bool ticked = row->checkState(ColumnProject) == Qt::Checked;
        // Deferred: the view is still handling the click.
        QMetaObject::invokeMethod(
            this, [this, index, ticked] { SetEncodedMark(index, ticked); }, Qt::QueuedConnection);
    });
    layout->addWidget(rows_, 1);

    auto* buttons = new QHBoxLayout;
    // Each button runs its command through RunCommand, so errors become a message box and EAbort
    // passes silently.
    auto addButton = [&](const char* caption, std::function<void()> command) {
        auto* b = new QPushButton(caption, this);
        connect(b, &QPushButton::clicked, this, [this, command] { RunCommand(command); });
        buttons->addWidget(b);
        return b;
    };
    startButton_ = addButton("Start", [this] { Start(); });
    cancelButton_ = addButton("Cancel", [this] { Cancel(); });
    buttons->addSpacing(12);
    addButton("Add job", [this] { AddProjectFiles(); });
    addButton("Delete job", [this] { DeleteSelected(); });
    addButton("Clear all", [this] { ClearAll(); });
    buttons->addSpacing(12);
    addButton("Open list", [this] { OpenListDialog(); });
    addButton("Save list", [this] { SaveListDialog(); });
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* deleteKey = new QAction(this);
    deleteKey->setShortcut(QKeySequence::Delete);
    connect(deleteKey, &QAction::triggered, this, [this] { RunCommand([this] { DeleteSelected(); }); });
    addAction(deleteKey);

    const std::string file = CurrentBatchFileName();
    if (!file.empty() && FileExists(file)) {
        try {
            list_.LoadFromFile(file);
        } catch (const std::exception&) {
            // What could be read stays; the rest is lost either way.
        }
    }
    // Loading comes before this so the first rows drawn reflect the saved list.
    RefreshRows();
    UpdateButtons();
    resize(760, 320);
}

// Saving on destruction writes the last state even when an earlier save failed.
TBatchEncodeForm::~TBatchEncodeForm() {
    SaveCurrentList();
}

// EAbort ends a command without a message, which is how SingleSelected quietly drops commands with
// no row selected. Any other std::exception is shown as an error.
void TBatchEncodeForm::RunCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        prompts_.ShowError(this, Q(e.what()));
    }
}

// Saves list_ to the current batch file, creating its folder first; an empty file name skips
// saving.
void TBatchEncodeForm::SaveCurrentList() {
    try {
        const std::string file = CurrentBatchFileName();
        if (file.empty()) return;
        ForceDirectories(ExtractFilePath(file));
        list_.SaveToFile(file);
    } catch (const std::exception&) {
        // The list stays in the window; the next change tries again.
    }
}

// ---- Rows ------------------------------------------------------------------------------

void TBatchEncodeForm::RefreshRows() {
    // A counter rather than a flag, so nested calls keep it raised until the outermost one ends.
    ++refreshing_;
    // Selection is remembered by row index and reapplied after the rebuild. Commands that change
    // the row count or order clear the selection first, so old indices don't select other rows.
    std::vector<int> selected = SelectedRows();
    rows_->clear();
    const QIcon runningIcon = style()->standardIcon(QStyle::SP_MediaPlay);
    for (int i = 0; i < list_.Count(); ++i) {
        const TBatchEncodeItem& item = list_[i];
        auto* row = new QTreeWidgetItem(rows_);
        // Rows can be dragged but not dropped onto, which keeps the list flat.
        row->setFlags((row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled) &
                      ~Qt::ItemIsDropEnabled);
        row->setText(ColumnProject, Q(BatchRowName(item)));
        row->setText(ColumnDestination, Q(item.Job.GetOutputDescription(item.Job.OutputFileType)));
        row->setText(ColumnDetails, Q(item.InfomationText));
        const TBatchRowMark mark = BatchRowMark(item);
        // A Done row shows ticked, and a Running row also gets the play icon.
        row->setCheckState(ColumnProject, mark == TBatchRowMark::Done ? Qt::Checked : Qt::Unchecked);
        if (mark == TBatchRowMark::Running) row->setIcon(ColumnProject, runningIcon);
        row->setToolTip(ColumnProject, "Ticked: encoded (a run skips it)");
    }
    for (int index : selected)
        if (QTreeWidgetItem* row = rows_->topLevelItem(index)) row->setSelected(true);
    --refreshing_;
}

// Sorted ascending, so front() is the topmost selected row.
std::vector<int> TBatchEncodeForm::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* item : rows_->selectedItems()) rows.push_back(rows_->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns the topmost selected item even when several rows are selected. Throws EAbort when none
// is selected or the index lies past the end of the list.
TBatchEncodeItem& TBatchEncodeForm::SingleSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || rows.front() >= list_.Count()) throw EAbort();
    return list_.Items(rows.front());
}

void TBatchEncodeForm::UpdateButtons() {
    startButton_->setEnabled(!running_);
    cancelButton_->setEnabled(running_);
}

// The menu object is kept and cleared each time, so its entries and enabled states always come
// from the current list and selection.
QMenu* TBatchEncodeForm::ContextMenu() {
    if (!menu_) menu_ = new QMenu(this);
    menu_->clear();
    const TBatchMenuState state = BatchMenuStateFor(list_, SelectedRows());
    QMenu* destination = menu_->addMenu("Destinati&on");
    destination->setEnabled(state.Destination);
    // The group makes the four destination entries exclusive.
    auto* group = new QActionGroup(destination);
    const std::vector<int> selected = SelectedRows();
    // Checks the destination of the topmost selected row's job. -1 matches no entry, leaving all
    // four unchecked when the destination can't be changed.
    const int current = state.Destination ? static_cast<int>(list_[selected.front()].Job.OutputFileType) : -1;
    for (int t = 0; t < 4; ++t) {
        QAction* a = destination->addAction(kDestinationNames[t]);
        a->setCheckable(true);
        a->setChecked(t == current);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, t] {
            RunCommand([this, t] { SetDestination(static_cast<TMPEGEncodeJob_OutputFileType>(t)); });
        });
    }
    QAction* edit = menu_->addAction("Edit &MPEG configuration");
    edit->setEnabled(state.EditConfiguration);
    connect(edit, &QAction::triggered, this, [this] { RunCommand([this] { EditConfiguration(); }); });
    QAction* run = menu_->addAction("Run upon &completion");
    run->setCheckable(true);
    run->setChecked(state.RunUponCompletionChecked);
    run->setEnabled(state.RunUponCompletion);
    connect(run, &QAction::triggered, this, [this] { RunCommand([this] { ToggleRunUponCompletion(); }); });
    QAction* save = menu_->addAction("&Save batch list");
    save->setEnabled(state.SaveProject);
    connect(save, &QAction::triggered, this, [this] { RunCommand([this] { SaveSelectedProject(); }); });
    menu_->addSeparator();
    QAction* del = menu_->addAction("&Delete");
    del->setShortcut(QKeySequence::Delete);
    del->setEnabled(state.Delete);
    connect(del, &QAction::triggered, this, [this] { RunCommand([this] { DeleteSelected(); }); });
    QAction* all = menu_->addAction("Select &all");
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(state.SelectAll);
    // Select all goes straight to the view, without RunCommand.
    connect(all, &QAction::triggered, rows_, &QTreeWidget::selectAll);
    return menu_;
}

// ---- List commands -----------------------------------------------------------------------

void TBatchEncodeForm::AddJob(const TMPEGEncodeJob& job) {
    // Add appends a new item, SetJob stores the job in it, and the list is saved at once.
    list_.Add().SetJob(job);
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::AddProjectFiles() {
    TFileDialogRequest request;
    request.Caption = "Select a project file to encode";
    request.Filters = ToQtFileFilters(mainform::kProjectFilter);
    request.DefaultSuffix = "lkj";
    request.Multiple = true;
    const std::optional<QString> chosen = prompts_.OpenFile(this, request);
    if (!chosen) return;
    // Several files come one per line.
    for (const QString& file : chosen->split('\n', Qt::SkipEmptyParts)) {
        TMPEGEncodeJob job;
        // A file that fails to load throws out of the loop. Files before it stay added and saved,
        // and the files after it are not added.
        job.LoadFromFile(S(file));
        AddJob(job);
    }
}

void TBatchEncodeForm::DeleteSelected() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty()) return;
    if (!prompts_.AskYesNo(this, "Delete Project", "Remove the selected project from the list?")) return;
    // Deletion can be refused. The list is still refreshed and saved before the refusal text is
    // thrown and shown by RunCommand.
    const std::optional<std::string> refusal = DeleteBatchItems(list_, selected);
    rows_->clearSelection();
    RefreshRows();
    SaveCurrentList();
    if (refusal) throw Exception(*refusal);
}

void TBatchEncodeForm::ClearAll() {
    if (!prompts_.AskOkCancel(this, "Clear", "Clear list?")) return;
    ClearBatchItems(list_);
    rows_->clearSelection();
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::OpenList(const std::string& fileName) {
    // The running item must outlive the run: a new list waits until it ends.
    if (running_) throw Exception("Now encoding");
    // Loading into a separate list first leaves list_ as it was if the file can't be read.
    TBatchEncodeList loaded;
    loaded.LoadFromFile(fileName);
    list_.Assign(loaded);
    rows_->clearSelection();
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::OpenListDialog() {
    TFileDialogRequest request;
    request.Caption = "Open batch list";
    request.Filters = ToQtFileFilters(kBatchFilter);
    request.DefaultSuffix = "lkb";
    const std::optional<QString> file = prompts_.OpenFile(this, request);
    if (file) OpenList(S(*file));
}

void TBatchEncodeForm::SaveListDialog() {
    TFileDialogRequest request;
    request.Caption = "Save batch list";
    request.Filters = ToQtFileFilters(kBatchFilter);
    request.DefaultSuffix = "lkb";
    const std::optional<TFileDialogResult> chosen = prompts_.SaveFile(this, request);
    // Writes the list to the chosen file; the automatic saves keep going to CurrentBatchFileName.
    if (chosen) list_.SaveToFile(S(chosen->File));
}

void TBatchEncodeForm::SetDestination(TMPEGEncodeJob_OutputFileType type) {
    TBatchEncodeItem& item = SingleSelected();
    // The running job can't be changed; BatchEditRefusal supplies the message.
    if (item.Running) throw Exception(BatchEditRefusal(item));
    // When ChooseDestination returns false, the item is left unchanged.
    if (!main_.ChooseDestination(item.Job, type)) return;
    item.Job.OutputFileType = type;
    // A changed destination clears the encoded mark, so the next run encodes the job again.
    item.Encoded = false;
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::EditConfiguration() {
    TBatchEncodeItem& item = SingleSelected();
    if (item.Running) throw Exception(BatchEditRefusal(item));
    // When the dialog returns false the item keeps its mark; otherwise the edited job is encoded
    // again on the next run.
    if (!ExecMPEGConfigDialog(this, item.Job, main_.Settings())) return;
    item.Encoded = false;
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::ToggleRunUponCompletion() {
    larkeen::ToggleRunUponCompletion(list_, SelectedRows());
    RefreshRows();
    SaveCurrentList();
}

void TBatchEncodeForm::SaveSelectedProject() {
    const TBatchEncodeItem& item = SingleSelected();
    TFileDialogRequest request;
    request.Caption = "Save project";
    request.Filters = ToQtFileFilters(mainform::kProjectSaveFilter);
    // The suggested name is the row's name without its folder and with the extension changed to
    // .lkj.
    request.FileName = Q(ChangeFileExt(ExtractFileName(BatchRowName(item)), ".lkj"));
    request.DefaultSuffix = "lkj";
    const std::optional<TFileDialogResult> chosen = prompts_.SaveFile(this, request);
    if (!chosen) return;
    item.Job.SaveToFile(S(chosen->File), chosen->FilterIndex == 1);
}

void TBatchEncodeForm::MoveRow(int from, int to) {
    // MoveBatchItem returns the moved item's new index, and that row becomes the selection and the
    // current item.
    const int now = MoveBatchItem(list_, from, to);
    RefreshRows();
    rows_->clearSelection();
    if (QTreeWidgetItem* row = rows_->topLevelItem(now)) {
        row->setSelected(true);
        rows_->setCurrentItem(row);
    }
    SaveCurrentList();
}

void TBatchEncodeForm::SetEncodedMark(int row, bool encoded) {
    // The call arrives queued, so the index is checked again against the list as it is now.
    if (row < 0 || row >= list_.Count()) return;
    list_.Items(row).Encoded = encoded;
    RefreshRows();
    SaveCurrentList();
}

// ---- The run -----------------------------------------------------------------------------

void TBatchEncodeForm::Start() {
    // AskRerun offers to clear every encoded mark and run the whole list again; declining ends
    // Start with nothing changed.
    switch (DecideBatchStart(list_)) {
    case TBatchStartAction::NothingToRun:
        throw Exception("There is nothing to run");
    case TBatchStartAction::AskRerun:
        if (!prompts_.AskYesNo(this, "Rerunning",
                               "There is nothing to run.  Do you want to rerun all projects?"))
            return;
        ClearEncodedMarks(list_);
        RefreshRows();
        break;
    case TBatchStartAction::Run:
        break;
    }
    // Refuses while this window or the main window is already encoding.
    if (running_ || main_.Encoding()) throw Exception("Now encoding");
    running_ = true;
    stopped_ = false;
    failures_ = 0;
    UpdateButtons();
    runLog_.Begin(Now(), DateText(Now()));
    PrepareBatchRun(list_);
    // Each job is loaded into the main window while it encodes, so the project shown there now is
    // kept and put back by FinishRun.
    remembered_.Assign(main_.Project());
    // The shutdown box starts unticked for every run and is visible only while the run lasts.
    main_.ShutdownBox()->setChecked(false);
    main_.ShutdownBox()->setVisible(true);
    RunNext();
    main_.StopButton()->setFocus();
}

void TBatchEncodeForm::Cancel() {
    // Acts only while the main window's Stop button is enabled. The stopped job then ends with
    // Stopped set, which ends the run.
    if (main_.StopButton()->isEnabled()) main_.RunCommand([this] { main_.Stop(); });
}

void TBatchEncodeForm::RunNext() {
    int remaining = 0;
    // TakeNext returns null when no job is left and sets remaining, which the status text shows.
    TBatchEncodeItem* item = runLog_.TakeNext(list_, remaining);
    if (!item) {
        FinishRun();
        return;
    }
    // current_ points into list_ until JobEnded clears it.
    current_ = item;
    itemStarted_ = Now();
    RefreshRows();
    // The job shows in the main window while it encodes.
    main_.Project().Assign(item->Job);
    main_.Refresh();
    main_.SetStatusText(Q(BatchJobStatusText(*item, remaining)));
    // A job that can't start is treated as a failed job, so the run moves on to the next one.
    try {
        main_.StartEncode(item->Job.OutputFileType,
                          [this](const TEncodeOutcome& outcome) { JobEnded(outcome); });
    } catch (const std::exception& e) {
        TEncodeOutcome failed;
        failed.Failed = true;
        failed.Error = e.what();
        JobEnded(failed);
    }
}

// Records the outcome and continues. A stop ends the whole run, a failure is counted and the run
// goes on, and only a success marks the item encoded.
void TBatchEncodeForm::JobEnded(const TEncodeOutcome& outcome) {
    TBatchEncodeItem& item = *current_;
    std::string status = kBatchNormalCompletion;
    if (outcome.Stopped) {
        status = kBatchInterrupted;
        stopped_ = true;
    } else if (outcome.Failed) {
        status = outcome.Error;
        ++failures_;
    } else {
        item.Encoded = true;
    }
    // The duration is the seconds since RunNext started this item.
    runLog_.JobEnded(item, status, Now() - itemStarted_);
    current_ = nullptr;
    RefreshRows();
    SaveCurrentList();
    if (stopped_)
        FinishRun();
    else
        RunNext();
}

void TBatchEncodeForm::FinishRun() {
    runLog_.Finish(list_, Now(), DateText(Now()));
    main_.SetStatusText(QString());
    main_.Project().Assign(remembered_);
    main_.Refresh();
    // Shuts down only when the box is ticked and every job ran. A single stop or failure, e.g.
    // failures_ of 1 out of 5 jobs, leads to the results window instead.
    const bool shutDown = main_.ShutdownBox()->isChecked() && !stopped_ && failures_ == 0;
    main_.ShutdownBox()->setVisible(false);
    running_ = false;
    UpdateButtons();
    RefreshRows();
    SaveCurrentList();
    // If the countdown returns false, the normal ending below runs instead.
    if (shutDown && prompts_.ShutdownCountdown(this)) {
        main_.ShutdownBox()->setChecked(false);
        try {
            // No results window will be seen, so the log is written to a file before the computer
            // shuts down.
            const std::string file = BatchResultLogFileName();
            const std::string text = runLog_.Text();
            ForceDirectories(ExtractFilePath(file));
            WriteFileReplacing(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        } catch (const std::exception&) {
            // The shut-down goes ahead without the results.
        }
        main_.SaveSettings();
        emit RunEnded();
        prompts_.ShutDownComputer(this);
        return;
    }
    main_.ShutdownBox()->setChecked(false);
    if (main_.Settings().EnableEncodeFinish) prompts_.Beep();
    // The log window is created on first need with this window as parent, and deletes itself when
    // closed.
    if (!results_) {
        results_ = new TLogForm("Batch encoding results", this);
        results_->setAttribute(Qt::WA_DeleteOnClose);
    }
    QString text = Q(runLog_.Text());
    text.chop(1);
    results_->SetText(text);
    results_->show();
    results_->raise();
    emit RunEnded();
}

// Returns the single batch window for main: an existing direct child named BatchEncodeForm, or a
// new one parented to main.
TBatchEncodeForm& BatchWindow(TMainForm& main) {
    if (auto* form = main.findChild<TBatchEncodeForm*>("BatchEncodeForm", Qt::FindDirectChildrenOnly))
        return *form;
    return *new TBatchEncodeForm(main);
}

} // namespace larkeen
