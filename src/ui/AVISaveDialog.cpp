/*
 * Builds and runs the dialog that sets up an AVI save. It has a file name with a browse button,
 * video and audio rows (each an enable box, a read-only description and a Select button), an
 * interleave count and two frame-writing flags. Codec and audio format choices go into
 * workingCodec_ and workingAudio_ and reach settings_ only in accept, so cancelling leaves the
 * settings as passed in. AVIPanelState decides the ticks and enabled controls from the available
 * sources and the current ticks, and ApplyState reapplies it on every toggle.
 */
#include "ui/AVISaveDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "ui/AVIVideoCodecChooseForm.h"
#include "ui/AudioFormatChooseForm.h"

namespace larkeen {

namespace {

// Wide enough for "MPEG Layer-3, 192 kBit/s, 44.100 kHz, Stereo".
constexpr int kInfoMinWidth = 320;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Read-only fields look disabled when their stream is off.
void SetFieldEnabled(QLineEdit* edit, bool enabled) {
    edit->setEnabled(enabled);
}

} // namespace

TAVISaveDialog::TAVISaveDialog(QWidget* parent, TUiPrompts* prompts, const TFileDialogRequest& request,
                               const TAVISaveSettings& settings)
    : QDialog(parent), prompts_(prompts), request_(request), settings_(settings),
      workingCodec_(settings.CodecInfo), workingAudio_(settings.AudioTargetFormat) {
    setWindowTitle(request.Caption);
    auto* grid = new QGridLayout(this);
    file_ = new QLineEdit(this);
    file_->setText(QDir(request.Directory).filePath(request.FileName));
    auto* browse = new QPushButton("Browse...", this);
    grid->addWidget(new QLabel("File name:", this), 0, 0);
    grid->addWidget(file_, 0, 1);
    grid->addWidget(browse, 0, 2);
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });

    enableVideo_ = new QCheckBox("Output video:", this);
    videoInfo_ = new QLineEdit(this);
    videoInfo_->setReadOnly(true);
    videoButton_ = new QPushButton("Select", this);
    grid->addWidget(enableVideo_, 1, 0);
    grid->addWidget(videoInfo_, 1, 1);
    grid->addWidget(videoButton_, 1, 2);
    enableAudio_ = new QCheckBox("Output audio:", this);
    audioInfo_ = new QLineEdit(this);
    audioInfo_->setReadOnly(true);
    audioButton_ = new QPushButton("Select", this);
    videoInfo_->setMinimumWidth(kInfoMinWidth);
    audioInfo_->setMinimumWidth(kInfoMinWidth);
    grid->addWidget(enableAudio_, 2, 0);
    grid->addWidget(audioInfo_, 2, 1);
    grid->addWidget(audioButton_, 2, 2);
    interleave_ = new QSpinBox(this);
    interleave_->setRange(0, kMaxInterleaveFrames);
    interleaveLabel_ = new QLabel("<-- interleave at intervals of this many frames", this);
    grid->addWidget(interleave_, 3, 0);
    grid->addWidget(interleaveLabel_, 3, 1, 1, 2);
    forceKey_ = new QCheckBox("Write MPEG I frames as AVI key frames", this);
    forceCopy_ = new QCheckBox("Write MPEG copied frames as AVI dropped frames", this);
    grid->addWidget(forceKey_, 4, 0, 1, 3);
    grid->addWidget(forceCopy_, 5, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 6, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(videoButton_, &QPushButton::clicked, this, [this] { SelectVideo(); });
    connect(audioButton_, &QPushButton::clicked, this, [this] { SelectAudio(); });

    // The panel as the settings give it.
    const TAVIPanelState state = AVIPanelState(settings_.HasVideoSource, !settings_.AudioSourceFormat.empty(),
                                               settings_.VideoEnabled, settings_.AudioEnabled);
    enableVideo_->setChecked(state.VideoChecked);
    enableAudio_->setChecked(state.AudioChecked);
    interleave_->setValue(settings_.Interleave);
    forceKey_->setChecked(settings_.ForceKeyFrame);
    forceCopy_->setChecked(settings_.ForceCopyFrame);
    // The toggled handlers are connected only after the initial setChecked calls, so loading the
    // settings does not run ApplyState early. It then runs once explicitly, with the whole panel
    // in place.
    connect(enableVideo_, &QCheckBox::toggled, this, [this] { ApplyState(); });
    connect(enableAudio_, &QCheckBox::toggled, this, [this] { ApplyState(); });
    ApplyState();
    Describe();
}

// Surrounding spaces are trimmed first, and an empty field returns empty rather than a folder
// path.
QString TAVISaveDialog::File() const {
    // A bare name is taken in the current folder, as a shell would.
    const QString text = file_->text().trimmed();
    return text.isEmpty() ? text : QFileInfo(text).absoluteFilePath();
}

// Recomputes the panel from the live ticks. A box is set only when it differs, because setChecked
// on a changed box emits toggled and re-enters this method; the second pass finds the boxes
// already in agreement and stops.
void TAVISaveDialog::ApplyState() {
    const TAVIPanelState s = AVIPanelState(settings_.HasVideoSource, !settings_.AudioSourceFormat.empty(),
                                           enableVideo_->isChecked(), enableAudio_->isChecked());
    // A box held on (the only stream) is put back when unticked.
    if (enableVideo_->isChecked() != s.VideoChecked) enableVideo_->setChecked(s.VideoChecked);
    if (enableAudio_->isChecked() != s.AudioChecked) enableAudio_->setChecked(s.AudioChecked);
    enableVideo_->setEnabled(s.VideoBoxEnabled);
    enableAudio_->setEnabled(s.AudioBoxEnabled);
    videoButton_->setEnabled(s.VideoSelectEnabled);
    // The description field and both force flags are enabled together with the video Select
    // button.
    SetFieldEnabled(videoInfo_, s.VideoSelectEnabled);
    forceKey_->setEnabled(s.VideoSelectEnabled);
    forceCopy_->setEnabled(s.VideoSelectEnabled);
    audioButton_->setEnabled(s.AudioSelectEnabled);
    SetFieldEnabled(audioInfo_, s.AudioSelectEnabled);
    interleave_->setEnabled(s.InterleaveEnabled);
    interleaveLabel_->setEnabled(s.InterleaveEnabled);
}

// Describes a copy of settings_ with the working choices put in, so the text shows picks not yet
// saved without changing settings_ before accept.
void TAVISaveDialog::Describe() {
    TAVISaveSettings shown = settings_;
    shown.CodecInfo = workingCodec_;
    shown.AudioTargetFormat = workingAudio_;
    videoInfo_->setText(Q(VideoOutputText(shown)));
    audioInfo_->setText(Q(AudioOutputText(shown)));
}

// Opens the chooser at the typed name's folder and file when the field has one, otherwise at the
// request the dialog was opened with. A cancelled chooser leaves the field as it was.
void TAVISaveDialog::Browse() {
    TFileDialogRequest request = request_;
    const QFileInfo now(File());
    if (!File().isEmpty()) {
        request.Directory = now.absolutePath();
        request.FileName = now.fileName();
    }
    if (const std::optional<TFileDialogResult> chosen = prompts_->SaveFile(this, request))
        file_->setText(chosen->File);
}

void TAVISaveDialog::TakeCodecInfo(const TVFWVideoEncoder_CodecInfo& info) {
    workingCodec_ = info;
    Describe();
}

// CheckAudioTarget either returns an error, leaving workingAudio_ as it was, or fills completed.
// The completed format, not the raw target, becomes the working choice.
std::optional<std::string> TAVISaveDialog::TakeAudioFormat(const std::vector<uint8_t>& target) {
    std::vector<uint8_t> completed;
    if (std::optional<std::string> error = CheckAudioTarget(settings_.AudioSourceFormat, target, &completed))
        return error;
    workingAudio_ = completed;
    Describe();
    return std::nullopt;
}

void TAVISaveDialog::SelectVideo() {
    TAVIVideoCodecChooseForm form(this, prompts_, workingCodec_);
    if (form.exec() != QDialog::Accepted) return;
    TakeCodecInfo(form.Result());
}

// Each retry reopens the form on the rejected choice in asked, not on the last accepted one.
// Cancelling the form ends the loop with workingAudio_ unchanged.
void TAVISaveDialog::SelectAudio() {
    std::vector<uint8_t> asked = workingAudio_;
    for (;;) {
        TAudioFormatChooseForm form(this, settings_.AudioSourceFormat, asked);
        if (form.exec() != QDialog::Accepted) return;
        asked = form.Chosen();
        const std::optional<std::string> error = TakeAudioFormat(asked);
        if (!error) return;
        // Only a format the job's sound can be converted to is taken; the
        // choice opens again.
        prompts_->ShowError(this, Q(*error));
    }
}

// Checks the target name and asks before overwriting an existing file; if either check fails, the
// dialog stays open. Only then are the controls copied into settings_. A disabled stream keeps its
// earlier codec or audio format in settings_ instead of the working choice.
void TAVISaveDialog::accept() {
    const std::string file = File().toStdString();
    if (const std::optional<std::string> error = CheckSaveTarget(file)) {
        prompts_->ShowError(this, Q(*error));
        return;
    }
    if (QFileInfo::exists(File()) &&
        !prompts_->AskOkCancel(this, "Overwrite",
                               QString("The file \"%1\" already exists.\nOverwrite it?").arg(File())))
        return;
    settings_.Interleave = interleave_->value();
    settings_.ForceKeyFrame = forceKey_->isChecked();
    settings_.ForceCopyFrame = forceCopy_->isChecked();
    settings_.VideoEnabled = enableVideo_->isChecked();
    if (settings_.VideoEnabled) settings_.CodecInfo = workingCodec_;
    settings_.AudioEnabled = enableAudio_->isChecked();
    if (settings_.AudioEnabled) settings_.AudioTargetFormat = workingAudio_;
    QDialog::accept();
}

} // namespace larkeen
