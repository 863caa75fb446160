// The main window's encodes: Encode, Save As, Stop and the display of their progress.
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

namespace larkeen {

using namespace mainform;

// ---- Encoding --------------------------------------------------------------------------

TEncodeDriverOptions TMainForm::DriverOptions() const {
    // settings_ is mutable because its accessor is not const.
    return DriverOptionsFromSettings(settings_.Settings(), EnabledCPUFeatures());
}

void TMainForm::Encode() {
    // Raised rather than ignored so that RunCommand shows it.
    if (encoding_) throw Exception("Now encoding");
    const std::string& output = job_.OutputFileName;
    // The question is asked only for a non-blank name of an existing file; Cancel returns before
    // any state changes.
    if (!Trim(output).empty() && FileExists(output) &&
        !prompts_->AskOkCancel(this, "Overwrite",
                               Q(Format("The file \"%s\" already exists.\nOverwrite it?", output.c_str()))))
        return;
    // Encode never shuts down: its callback does not read the box.
    shutdownBox_->setChecked(false);
    // A stopped encode also plays the end sound; only a failure skips it and shows the error.
    StartEncode(MPEGEncodeJob_OutputFileType_MPEG, [this](const TEncodeOutcome& outcome) {
        if (!outcome.Failed) PlayEndSound();
        if (outcome.Failed) prompts_->ShowError(this, Q(outcome.Error));
    });
    // The Encode button was just disabled, so focus moves to Stop.
    stopButton_->setFocus();
}

void TMainForm::SaveAs(TMPEGEncodeJob_OutputFileType type) {
    if (encoding_) throw Exception("Now encoding");
    // ChooseDestination may change the project's output name; it is put back both in the callback
    // and when the start fails.
    const std::string remembered = job_.OutputFileName;
    if (!ChooseDestination(job_, type)) return;
    shutdownBox_->setChecked(false);
    // The box is visible only while a Save As encode runs.
    shutdownBox_->setVisible(true);
    statusLabel_->setText(Q(Format("Creating File %s ...", job_.GetOutputDisplayName(type).c_str())));
    try {
        StartEncode(type, [this, remembered](const TEncodeOutcome& outcome) {
            // The computer is shut down only after an encode that worked; a
            // failure is always shown.
            const bool shutDown = shutdownBox_->isChecked() && !outcome.Stopped && !outcome.Failed;
            if (shutDown) {
                // When the countdown returns false, there is neither a shut-down nor a sound.
                if (prompts_->ShutdownCountdown(this)) {
                    // Settings are written before ShutDownComputer is asked.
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
    // Without a running encode, or with a stop already pending, nothing is asked; a repeated Stop
    // returns true without a second question.
    if (!encoding_ || worker_->StopRequested()) return worker_->StopRequested();
    if (!prompts_->AskYesNo(this, "Interrupt", "Interrupt processing?")) return false;
    stopButton_->setEnabled(false);
    worker_->RequestStop();
    // OnEncodeFinished restores this cursor when it sees the pending stop.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    return true;
}

void TMainForm::StartEncode(TMPEGEncodeJob_OutputFileType type,
                            std::function<void(const TEncodeOutcome&)> done) {
    if (encoding_) throw Exception("Now encoding");
    encodeDone_ = std::move(done);
    // The controls are locked before the worker starts.
    SetEncodingState(true);
    const TEncodeDriverOptions options = DriverOptions();
    // The priority depends on whether the window is active when the encode starts.
    const int priority =
        isActiveWindow() ? Settings().TaskPriority_Active : Settings().TaskPriority_NonActive;
    try {
        worker_->Start(job_, type, options, priority);
    } catch (...) {
        // The controls are unlocked and the callback dropped, so done never runs for an encode
        // that did not start.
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
    // A GaugeMax of 0 still gives a valid range of 0..1.
    const int64_t maximum = std::max<int64_t>(1, p.GaugeMax);
    // QProgressBar counts in int: long encodes are shown in proportion.
    const int64_t scale = maximum > INT32_MAX ? maximum / INT32_MAX + 1 : 1;
    gauge_->setRange(0, static_cast<int>(maximum / scale));
    // The position is clamped to the maximum before scaling.
    gauge_->setValue(static_cast<int>(std::min(p.GaugePosition, maximum) / scale));
    progressLabel_->setText(QString::asprintf("%lld/%lld", static_cast<long long>(p.FramesDone),
                                              static_cast<long long>(p.FrameTotal)));
    // An empty field keeps the label's previous text.
    if (!p.Elapsed.isEmpty()) elapsedLabel_->setText(p.Elapsed);
    if (!p.Remaining.isEmpty()) remainingLabel_->setText(p.Remaining);
    if (!p.SourceTime.isEmpty()) positionLabel_->setText(p.SourceTime);
    if (p.StatusChanged && !p.Status.isEmpty()) statusLabel_->setText(p.Status);
    // Log lines are dropped while the log window is closed.
    if (logForm_)
        for (const QString& line : p.LogLines) logForm_->AddLine(line);
    if (p.PreviewChanged && Settings().PreviewFrequency > 0) {
        // A null image means black of the given size, after which the window refits the preview.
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
    // Runs after the timer stops, so the final values are shown once.
    ApplyProgress();
    if (worker_->StopRequested()) QApplication::restoreOverrideCursor();
    SetEncodingState(false);
    // Taken out and cleared before it runs, so a callback that starts another encode (as the batch
    // window does) keeps its new encodeDone_; encoding_ is already false, so that start is
    // allowed.
    auto done = std::move(encodeDone_);
    encodeDone_ = nullptr;
    if (done) done(worker_->Outcome());
    emit EncodeEnded();
    // The close comes after the callback and the signal, so both see the finished encode.
    if (closeWhenEncoded_) close();
}

void TMainForm::PlayEndSound() {
    if (Settings().EnableEncodeFinish) prompts_->Beep();
}

} // namespace larkeen
