/*
 * Implements the MPEG Configuration dialog as six tab pages that share one context holding the
 * working copy of the job, the settings, the templates and the prompts. Execute runs Begin, the
 * modal loop and, on OK, Finish. Begin copies the job into the context and refills every page, and
 * Finish has each page store its controls before copying the result back into the job. The context
 * also carries RefreshAll so that any page can refill all of them, and after each refill the tabs
 * are shown or hidden to suit the output stream type.
 */
#include "ui/settings/MPEGConfigForm.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/AppFolders.h"
#include "source/plugin/CXPlugin.h"
#include "ui/MainFormSupport.h"

namespace larkeen {

using namespace settingsui;

namespace {

// These three tests on the output stream type decide which tabs are visible: the four video tabs,
// the audio tab and the system tab.
bool HasVideo(TMPEGConfig_OutputStreamType type) {
    return type == MPEG_OutputStreamType_VideoOnly || type == MPEG_OutputStreamType_System_VideoOnly ||
           type == MPEG_OutputStreamType_System_VideoAudio;
}
bool HasAudio(TMPEGConfig_OutputStreamType type) {
    return type == MPEG_OutputStreamType_AudioOnly || type == MPEG_OutputStreamType_System_AudioOnly ||
           type == MPEG_OutputStreamType_System_VideoAudio;
}
bool IsSystem(TMPEGConfig_OutputStreamType type) {
    return type == MPEG_OutputStreamType_System_VideoOnly || type == MPEG_OutputStreamType_System_AudioOnly ||
           type == MPEG_OutputStreamType_System_VideoAudio;
}

} // namespace

TMPEGConfigForm::TMPEGConfigForm(QWidget* parent, std::shared_ptr<TUiPrompts> prompts)
    : QDialog(parent), prompts_(prompts ? std::move(prompts) : std::make_shared<TUiPrompts>()) {
    setWindowTitle("MPEG Configuration");
    ctx_.Prompts = prompts_.get();
    ctx_.RefreshAll = [this] { RefreshAll(); };
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    video_ = new TVideoPage(ctx_, tabs_);
    advanced_ = new TAdvancedPage(ctx_, tabs_);
    gop_ = new TGOPPage(ctx_, tabs_);
    quantizer_ = new TQuantizerPage(ctx_, tabs_);
    audio_ = new TAudioPage(ctx_, tabs_);
    system_ = new TSystemPage(ctx_, tabs_);
    // The order of the tabs matters: UpdatePageVisibility addresses them by index, 0 to 3 for
    // video, 4 for audio and 5 for system.
    tabs_->addTab(video_, "Video");
    tabs_->addTab(advanced_, "Advanced");
    tabs_->addTab(gop_, "GOP structure");
    tabs_->addTab(quantizer_, "Quantizer matrices");
    tabs_->addTab(audio_, "Audio");
    tabs_->addTab(system_, "System");
    layout->addWidget(tabs_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons_);
}

void TMPEGConfigForm::Begin(const TMPEGEncodeJob& job, TEnvironmentSettings& settings,
                            const std::string& templateFolder) {
    ctx_.Copy.Assign(job);
    ctx_.Settings = &settings;
    ctx_.Templates = ListConfigTemplates(templateFolder);
    // The filter rules need the rate of the video source itself.
    ctx_.SourceFrameRate =
        mainform::Probe(ctx_.Copy.Source().Video.SourceFileName, kCX_StreamType_Video).FrameRate;
    // The stream types on entry are kept so that Finish can report whether any of them changed.
    videoTypeOnEntry_ = ctx_.Video().StreamType;
    audioTypeOnEntry_ = ctx_.Audio().StreamType;
    systemTypeOnEntry_ = ctx_.System().StreamType;
    outputTypeOnEntry_ = ctx_.Copy.MPEG.OutputStreamType;
    RefreshAll();
    // Index 0 is set first so that a tab left current from an earlier run is cleared. For example,
    // with audio-only output, tabs 0 to 3 are hidden and the audio tab at index 4 becomes current.
    tabs_->setCurrentIndex(0);
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->isTabVisible(i)) {
            tabs_->setCurrentIndex(i);
            break;
        }
}

bool TMPEGConfigForm::Finish(TMPEGEncodeJob& job) {
    // Every page stores its controls before the types are compared, so the comparison sees what
    // the controls hold.
    for (TConfigPage* page :
         std::initializer_list<TConfigPage*>{video_, advanced_, gop_, quantizer_, audio_, system_})
        page->Store();
    const bool changed = ctx_.Video().StreamType != videoTypeOnEntry_ ||
                         ctx_.Audio().StreamType != audioTypeOnEntry_ ||
                         ctx_.System().StreamType != systemTypeOnEntry_ ||
                         ctx_.Copy.MPEG.OutputStreamType != outputTypeOnEntry_; // a template that locks it
    job.Assign(ctx_.Copy);
    return changed;
}

bool TMPEGConfigForm::Execute(TMPEGEncodeJob& job, TEnvironmentSettings& settings, bool* streamTypeChanged) {
    if (streamTypeChanged) *streamTypeChanged = false;
    Begin(job, settings, TemplateFolder());
    // On Cancel the job is left untouched and streamTypeChanged stays false; the working copy is
    // simply replaced by the next Begin.
    if (exec() != QDialog::Accepted) return false;
    const bool changed = Finish(job);
    if (streamTypeChanged) *streamTypeChanged = changed;
    return true;
}

void TMPEGConfigForm::ShowPage(const QString& caption) {
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->tabText(i) == caption) tabs_->setCurrentIndex(i);
}

void TMPEGConfigForm::RefreshAll() {
    // UpdateBlock is raised while the pages fill; their handlers return early while the context
    // reports Updating(), which keeps the filled values from being written back.
    ++ctx_.UpdateBlock;
    for (TConfigPage* page :
         std::initializer_list<TConfigPage*>{video_, advanced_, gop_, quantizer_, audio_, system_})
        page->Fill();
    --ctx_.UpdateBlock;
    // Visibility follows the output stream type of the copy as it stands after the refill.
    UpdatePageVisibility();
}

void TMPEGConfigForm::UpdatePageVisibility() {
    const TMPEGConfig_OutputStreamType type = ctx_.Copy.MPEG.OutputStreamType;
    const bool video = HasVideo(type);
    for (int i = 0; i < 4; ++i) tabs_->setTabVisible(i, video);
    tabs_->setTabVisible(4, HasAudio(type));
    tabs_->setTabVisible(5, IsSystem(type));
}

} // namespace larkeen
