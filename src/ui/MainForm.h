// The main window: holds the current project, lets the user choose the
// sources, the output and the stream type, starts and stops encodes (on a
// thread of their own), shows their progress and a preview of the encoded
// pictures, and reaches every other window through its menu.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/driver/EncodeDriverHost.h"
#include "app/driver/Param.h"
#include "app/driver/SettingsFile.h"
#include "app/job/MPEGEncodeJob.h"
#include "ui/EncodeWorker.h"
#include "ui/JobPreviewForm.h"
#include "ui/LogForm.h"
#include "ui/UiPrompts.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace larkeen {

class TPreviewWidget;

// The window's display refresh while an encode runs.
constexpr int kProgressRefreshMs = 100;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // Reads the settings file; prompts answers every question (a default one
    // shows real boxes and dialogs).
    explicit TMainForm(std::shared_ptr<TUiPrompts> prompts = nullptr, QWidget* parent = nullptr);
    // Writes the settings file and "CurrentCfg.lkj".
    ~TMainForm() override;

    // The start-up steps: the project named on the command line (or the last
    // session's), the batch results left by a batch run, and the encode of
    // "encode" once the message loop runs.
    void StartUp(const TParameter& params);

    TMPEGEncodeJob& Project() { return job_; }
    TEnvironmentSettings& Settings() { return settings_.Settings(); }
    TUiPrompts& Prompts() { return *prompts_; }
    bool Encoding() const { return encoding_; }

    // ---- Commands (errors are raised to the caller; RunCommand shows them) --
    void OpenProject(const std::string& fileName);
    // A file opened from the desktop or the command line, by its kind.
    void OpenDocument(const std::string& fileName);
    void DropFiles(const std::vector<std::string>& files);
    void ChooseVideoFile(const std::string& fileName);
    void ChooseAudioFile(const std::string& fileName);
    void SetOutputStreamType(int type);
    // The MPEG settings dialog on the project.
    void Configure();
    void LoadConfiguration(const std::string& fileName);
    void Encode();
    // Asks "Interrupt processing?"; true when the stop was requested.
    bool Stop();
    void SaveAs(TMPEGEncodeJob_OutputFileType type);
    // The MPEG destination dialog on job; false when cancelled.
    bool ChooseMPEGDestination(TMPEGEncodeJob& job);
    // The destination dialog of an output type on job; false when cancelled
    // (the job is then unchanged).
    bool ChooseDestination(TMPEGEncodeJob& job, TMPEGEncodeJob_OutputFileType type);
    // Runs a command: an error is shown, a silent abort is not.
    void RunCommand(const std::function<void()>& command);
    void Refresh();
    // Encodes the current project on the encode thread; done runs on this
    // thread once the window has left the encoding state (the batch window
    // runs its jobs this way).
    void StartEncode(TMPEGEncodeJob_OutputFileType type, std::function<void(const TEncodeOutcome&)> done);
    void SetStatusText(const QString& text);
    // Writes the settings file and "CurrentCfg.lkj" now (before a shut-down).
    void SaveSettings();
    // The temporary folder of the settings (empty: the system's).
    std::string TempFolder() const;

    // ---- For tests and pictures --------------------------------------------
    QPushButton* EncodeButton() const { return encodeButton_; }
    QPushButton* StopButton() const { return stopButton_; }
    QProgressBar* Gauge() const { return gauge_; }
    QString ProgressText() const;
    QLineEdit* VideoEdit() const { return videoEdit_; }
    QLineEdit* AudioEdit() const { return audioEdit_; }
    QLineEdit* OutputEdit() const { return outputEdit_; }
    QLineEdit* SummaryEdit() const { return summaryEdit_; }
    QPushButton* ConfigureButton() const { return configureButton_; }
    QRadioButton* StreamTypeButton(int type) const;
    TPreviewWidget* Preview() const { return preview_; }
    QCheckBox* ShutdownBox() const { return shutdownBox_; }
    QString StatusText() const;
    TLogForm* LogWindow() const { return logForm_; }
    TJobPreviewForm* JobPreview() const { return jobPreview_; }
    TEncodeWorker& Worker() { return *worker_; }
    // Every menu command, in menu order (sub-menus flattened).
    QList<QAction*> MenuCommands() const;
    // The shut-down check box is ticked while a "Save As" encode runs.
    void TickShutdownBox(bool ticked);

signals:
    // An encode (of any kind) ended and the window left the encoding state.
    void EncodeEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const QString& text, const std::function<void()>& command,
                        const QKeySequence& shortcut = QKeySequence());
    void LoadSettings();

    // Encoding state.
    void SetEncodingState(bool encoding);
    void ApplyProgress();
    void OnEncodeFinished();
    void PlayEndSound();

    // Commands behind the menus and buttons.
    void NewProject();
    void OpenProjectDialog();
    void SaveProjectDialog();
    void ShowJobPreview();
    void AddToBatchList(TMPEGEncodeJob_OutputFileType type);
    void BrowseVideo();
    void BrowseAudio();
    void BrowseOutput();
    void LoadConfigurationDialog();
    void SaveConfigurationDialog();
    void ShowLogWindow();
    void SetCustomPreviewSize();
    void MakeCurrentProjectDefault();
    bool ChooseAVIDestination(TMPEGEncodeJob& job);
    bool ChooseWaveDestination(TMPEGEncodeJob& job);
    bool ChoosePictureDestination(TMPEGEncodeJob& job);
    void NotAvailableYet(const QString& what, const QString& instead);
    void OpenHelpPage(const QString& page);
    void UpdateOptionMarks();

    void ShowSourcePreview();
    void FitToPreview();
    void ApplyPreviewSize();
    void ReplaceOutputExtension();
    std::string DialogFolder(const std::string& key) const;
    void RememberDialogFolder(const std::string& key, const std::string& fileName);
    TEncodeDriverOptions DriverOptions() const;

    std::shared_ptr<TUiPrompts> prompts_;
    mutable TSettingsFile settings_; // its accessors are not const
    TMPEGEncodeJob job_;
    int updateBlock_ = 0;
    bool encoding_ = false;
    bool closeWhenEncoded_ = false;
    std::string lastDestinationFile_;
    std::string lastProjectFile_;

    TEncodeWorker* worker_;
    QTimer* progressTimer_;
    std::function<void(const TEncodeOutcome&)> encodeDone_;

    QPushButton *encodeButton_, *stopButton_;
    QProgressBar* gauge_;
    QLabel *progressLabel_, *elapsedLabel_, *remainingLabel_, *positionLabel_;
    QCheckBox* shutdownBox_;
    TPreviewWidget* preview_;
    QLineEdit *videoEdit_, *audioEdit_, *outputEdit_, *summaryEdit_;
    QPushButton *videoBrowse_, *audioBrowse_, *outputBrowse_;
    QButtonGroup* streamTypes_;
    QPushButton *configureButton_, *loadButton_, *saveButton_;
    QLabel* statusLabel_;

    QMenu* optionsMenu_ = nullptr;
    QList<QAction*> previewFrequencyActions_, previewSizeActions_, priorityActions_;
    QAction *autoResizeAction_ = nullptr, *autoSaveLogAction_ = nullptr;

    QPointer<TLogForm> logForm_;
    QPointer<TJobPreviewForm> jobPreview_;
};

} // namespace larkeen
