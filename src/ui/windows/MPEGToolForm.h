// "MPEG tools": five tools on existing MPEG files, one per tab: one video
// and one audio file multiplexed, a file's first video and audio written out,
// a list of streams multiplexed, every stream of a file listed and saved
// one by one, and parts of several files joined. The work runs on a thread
// of its own with its progress at the bottom of the window.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/MPEGBasicTools.h"
#include "tools/MPEGJoin.h"
#include "tools/MPEGListTools.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;

namespace larkeen {

class TMainForm;
class TToolTask;
class TUiPrompts;

class TMPEGToolForm : public QWidget {
    Q_OBJECT
public:
    // tempFolder: where the multiplexer keeps its temporary files (empty: the system's).
    TMPEGToolForm(TUiPrompts& prompts, std::string tempFolder, QWidget* parent = nullptr);
    ~TMPEGToolForm() override;

    enum TPage { PageBasicMultiplex, PageBasicDemultiplex, PageMultiplex, PageDemultiplex, PageJoin };

    // ---- Commands (errors are raised to the caller) ---------------------------
    void StartBasicMultiplex();
    void StartBasicDemultiplex();
    void AddMultiplexFiles(const QStringList& files);
    void StartMultiplex();
    void ChooseDemultiplexInput(const std::string& file);
    void SaveDemultiplexStream(int row);
    void AddJoinFiles(const QStringList& files);
    void EditJoinItem(int row);
    void CorrectJoinList();
    void StartJoin();
    // Asks "Interrupt processing?"; true when the stop was requested.
    bool Stop();
    // Rows move as by drag and drop.
    void MoveMultiplexItem(int from, int to);
    void MoveJoinItem(int from, int to);
    void DeleteJoinItems(const std::vector<int>& rows);

    // The folder of the multiplexer's temporary files (empty: the system's).
    void SetTempFolder(std::string folder) { tempFolder_ = std::move(folder); }

    // ---- For tests and pictures ---------------------------------------------
    QTabWidget* Pages() const { return pages_; }
    QLineEdit* BasicVideoEdit() const { return basicVideo_; }
    QLineEdit* BasicAudioEdit() const { return basicAudio_; }
    QLineEdit* BasicOutputEdit() const { return basicOutput_; }
    QLineEdit* DemuxInputEdit() const { return demuxInput_; }
    QLineEdit* MultiplexOutputEdit() const { return muxOutput_; }
    QLineEdit* JoinOutputEdit() const { return joinOutput_; }
    QComboBox* JoinTypeBox() const { return joinType_; }
    QTreeWidget* JoinRows() const { return joinRows_; }
    QTreeWidget* MultiplexRows() const { return muxRows_; }
    QTreeWidget* DemultiplexRows() const { return demuxRows_; }
    QPushButton* JoinStartButton() const { return joinStart_; }
    TMPEGTool_CutList& JoinList() { return joinList_; }
    bool Busy() const;
    QString ProgressText() const;
    // The last run's outcome text ("%f sec total", an error, "Stopped").
    QString ResultText() const;

signals:
    void WorkEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildBasicMultiplexPage();
    QWidget* BuildBasicDemultiplexPage();
    QWidget* BuildMultiplexPage();
    QWidget* BuildDemultiplexPage();
    QWidget* BuildJoinPage();
    QComboBox* MakeTypeBox(QWidget* parent, TMPEGSystemEncoder_StreamType selected);
    QPushButton* BrowseButton(QWidget* parent, QLineEdit* edit, bool save, const char* caption,
                              const char* filter);
    void RunCommand(const std::function<void()>& command);
    bool ConfirmOverwrite(const std::string& output);
    // Runs work on the task thread; after runs here when it succeeded.
    void Begin(const QString& done, std::function<void(class TToolTaskControl&)> work,
               std::function<void()> after = {});
    void ShowProgress();
    void OnWorkEnded();
    void FillMultiplexRows();
    void FillJoinRows();
    static TMPEGSystemEncoder_StreamType TypeOf(QComboBox* box);

    TUiPrompts& prompts_;
    std::string tempFolder_;
    TToolTask* task_;
    QTimer* timer_;
    QString doneText_;
    std::function<void()> after_;
    QString resultText_;
    std::vector<TMPEGListItem> muxList_;
    std::vector<TMPEGDemuxEntry> demuxEntries_;
    TMPEGTool_CutList joinList_;
    std::shared_ptr<TMPEGTool_CutList> runningJoin_;

    QTabWidget* pages_;
    QLineEdit *basicVideo_, *basicAudio_, *basicOutput_;
    QComboBox* basicType_;
    QLineEdit *splitInput_, *splitVideo_, *splitAudio_;
    QTreeWidget* muxRows_;
    QLineEdit* muxOutput_;
    QComboBox* muxType_;
    QLineEdit* demuxInput_;
    QTreeWidget* demuxRows_;
    QTreeWidget* joinRows_;
    QLineEdit* joinOutput_;
    QComboBox* joinType_;
    QPushButton* joinStart_;
    QList<QPushButton*> startButtons_;
    QProgressBar* gauge_;
    QLabel* status_;
    QPushButton* cancel_;
};

// Shows the main window's MPEG tools window, created on first use.
void ShowMPEGToolWindow(TMainForm& main);

} // namespace larkeen
