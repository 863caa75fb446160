// The "System" page: the multiplex format and the comment written into the
// video stream.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "app/config/StreamTypeRules.h"
#include "ui/settings/ConfigPages.h"

namespace larkeen::settingsui {

namespace {

// The system stream types offered run from this value to kLastOfferedSystemType inclusive. The
// constructor adds one combo entry for each integer in between, so the two enumerators must bound
// a contiguous range.
constexpr int kFirstOfferedSystemType = MPEGSystemEncoder_StreamType_MPEG1;
constexpr int kLastOfferedSystemType = MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;

} // namespace

TSystemPage::TSystemPage(TConfigDialogContext& context, QWidget* parent) : TConfigPage(context, parent) {
    auto* form = new QFormLayout(this);
    StreamTypeCombo = new QComboBox(this);
    TComboEntries types;
    for (int t = kFirstOfferedSystemType; t <= kLastOfferedSystemType; ++t)
        types.emplace_back(t, Q(DisplayText(static_cast<TMPEGSystemEncoder_StreamType>(t))));
    FillCombo(StreamTypeCombo, types);
    form->addRow("&Stream type:", StreamTypeCombo);
    CommentBox = new QCheckBox("Insert comment", this);
    CommentEdit = new QLineEdit(this);
    form->addRow(CommentBox);
    form->addRow(CommentEdit);

    // Every handler returns at once while ctx_ reports Updating, so the widget writes made by Fill
    // do not flow back into the copy.
    connect(StreamTypeCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        TMPEGConfig& config = ctx_.Copy.MPEG;
        const auto type = static_cast<TMPEGSystemEncoder_StreamType>(
            SelectedValue(StreamTypeCombo, config.System.StreamType));
        config.System.StreamType = type;
        // The video stream type follows unless either type is locked.
        if (!config.Video.StreamType_ReadOnly && !config.System.StreamType_ReadOnly)
            if (const auto video = VideoTypeForSystemType(type)) ChangeVideoStreamType(config, *video);
        // RefreshAll refills the widgets from the copy, so any widget that shows the video stream
        // type picks up a change made just above.
        ctx_.RefreshAll();
    });
    connect(CommentBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.System().EnableCommentText = on;
        // The edit box's enabled state follows the tick the same way Fill sets it from
        // EnableCommentText.
        CommentEdit->setEnabled(on);
    });
    // textEdited fires only for the user's typing, not for the setText call in Fill.
    connect(CommentEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!ctx_.Updating()) ctx_.System().CommentText = text.toStdString();
    });
}

void TSystemPage::Fill() {
    const TMPEGSystemConfig& s = ctx_.System();
    SelectValue(StreamTypeCombo, s.StreamType);
    StreamTypeCombo->setEnabled(!s.StreamType_ReadOnly);
    CommentBox->setChecked(s.EnableCommentText);
    CommentEdit->setText(Q(s.CommentText));
    CommentEdit->setEnabled(s.EnableCommentText);
}

// Copies the edit box text into the copy again, but only while the comment is enabled; with it
// off, the stored text is left as it was.
void TSystemPage::Store() {
    if (ctx_.System().EnableCommentText) ctx_.System().CommentText = CommentEdit->text().toStdString();
}

} // namespace larkeen::settingsui
