// "Batch encoding": a list of projects encoded one after another through the
// main window (each on the encode thread, so both windows stay usable and
// the list may be edited during a run), a results log at the end and, when
// asked for in the main window, the computer shut down afterwards. The list
// is kept in "CurrentBatch.lkb", written whenever it changes.
#pragma once

#include <QPointer>
#include <QTreeWidget>
#include <QWidget>
#include <string>

#include "app/driver/BatchWindowRules.h"
#include "app/job/BatchEncodeList.h"
#include "ui/EncodeWorker.h"
#include "ui/LogForm.h"

class QPushButton;

namespace larkeen {

class TMainForm;
class TUiPrompts;

// The rows: dropping a row onto another moves its item there.
class TBatchListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TBatchListView(QWidget* parent = nullptr);
signals:
    void RowMoved(int from, int to);

protected:
    void dropEvent(QDropEvent* event) override;
};

class TBatchEncodeForm : public QWidget {
    Q_OBJECT
public:
    // A window of the main window; loads "CurrentBatch.lkb".
    explicit TBatchEncodeForm(TMainForm& main);
    // Writes the list back.
    ~TBatchEncodeForm() override;

    // ---- Commands (errors are raised to the caller) -------------------------
    void Start();
    void Cancel();
    void AddJob(const TMPEGEncodeJob& job);
    void AddProjectFiles();
    void DeleteSelected();
    void ClearAll();
    void OpenList(const std::string& fileName);
    void OpenListDialog();
    void SaveListDialog();
    void SetDestination(TMPEGEncodeJob_OutputFileType type);
    void EditConfiguration();
    void ToggleRunUponCompletion();
    void SaveSelectedProject();
    void MoveRow(int from, int to);
    void SetEncodedMark(int row, bool encoded);

    // ---- For the main window, tests and pictures ----------------------------
    TBatchEncodeList& List() { return list_; }
    bool Running() const { return running_; }
    QTreeWidget* Rows() const { return rows_; }
    QPushButton* StartButton() const { return startButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    TLogForm* ResultsWindow() const { return results_; }
    // The context entries, enabled as for the current selection.
    QMenu* ContextMenu();
    void RefreshRows();

signals:
    // A run ended (its results are shown, or the computer is being shut down).
    void RunEnded();

private:
    void RunCommand(const std::function<void()>& command);
    std::vector<int> SelectedRows() const;
    TBatchEncodeItem& SingleSelected();
    void RunNext();
    void JobEnded(const TEncodeOutcome& outcome);
    void FinishRun();
    void SaveCurrentList();
    void UpdateButtons();

    TMainForm& main_;
    TUiPrompts& prompts_;
    TBatchEncodeList list_;
    TBatchListView* rows_;
    QPushButton *startButton_, *cancelButton_;
    QMenu* menu_ = nullptr;
    QPointer<TLogForm> results_;
    int refreshing_ = 0;

    // The run.
    bool running_ = false;
    TBatchRunLog runLog_;
    TBatchEncodeItem* current_ = nullptr; // the item being encoded (items keep their address)
    double itemStarted_ = 0;
    int failures_ = 0;
    bool stopped_ = false;
    TMPEGEncodeJob remembered_; // the main window's project during the run
};

// The main window's batch window, created on first use.
TBatchEncodeForm& BatchWindow(TMainForm& main);

} // namespace larkeen
