/*
 * Edits inverse-telecine marks, one per field position, held in a TTelecineEditor. It loads the
 * marks from the job's DeinterlaceEx list. Every edit path (the check boxes, a pattern string, the
 * 3:2 sequence, the analysis, the frame-rate ratio) changes editor_ and then calls MarksChanged.
 * MarksChanged rebuilds the job's list from the marks, stores the rate pair and refreshes the
 * controls. The filling_ flag marks updates made by code, so their signals are not read back as
 * user edits.
 */
#include "ui/filters/TelecineEditorDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/job/FilterAnalysis.h"
#include "platform/AppFolders.h"
#include "ui/filters/AnalysisProgress.h"

namespace larkeen {

namespace {
// Field positions shown either side of the current one in the mark strip.
constexpr int kStripReach = 20;

// Items are added in enum order, so a combo index equals the deinterlace type value. Types from
// upTo onward are not offered.
QComboBox* DeinterlaceTypes(QWidget* parent, int upTo) {
    auto* combo = new QComboBox(parent);
    for (int t = 0; t < upTo; ++t)
        combo->addItem(QString::fromUtf8(DisplayText(static_cast<TVideoFilter_DeinterlaceType>(t)).data()));
    return combo;
}
} // namespace

// A function-local static is created on first use and shared by every dialog for the rest of the
// run.
std::vector<std::string>& PatternHistory() {
    static std::vector<std::string> history;
    return history;
}

TTelecineEditorDialog::TTelecineEditorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::InverseTelecine, "Inverse telecine", prompts) {
    SetPictureCaptions("Field position", "Output picture");
    // The reader lambda returns false for any frame index. Preview pictures come through the
    // source given to MakeRender.
    editor_ =
        std::make_unique<TTelecineEditor>([](int64_t, TDIB&) { return false; }, SourceFrameCount(),
                                          SourceSize().width(), SourceSize().height(), Video().TopFieldFirst);
    // Items outside [0, PositionCount) are dropped. Each kept item sets Output with its mode and
    // repeat flag. A later item at the same position overwrites an earlier one.
    for (const auto& item : Video().DeinterlaceEx.List())
        if (item.FramePosition >= 0 && item.FramePosition < editor_->PositionCount())
            editor_->Marks[size_t(item.FramePosition)] = {true, item.Mode,
                                                          (item.Flags & DeinterlaceEx_Flag_Repeat) != 0};
    editor_->FrameRate1 = Video().DeinterlaceEx_FrameRate1;
    editor_->FrameRate2 = Video().DeinterlaceEx_FrameRate2;
    SetFrameCount(editor_->PositionCount());
    // The slider counts field positions, so its time scale uses twice the source frame rate.
    SetPositionUnits("Field position", 2 * SourceFrameRate());
    SetPosition(0);

    strip_ = new QLabel(this);
    strip_->setObjectName("strip");
    strip_->setFont(QFont("Monospace"));
    strip_->setTextFormat(Qt::RichText);
    Settings()->addWidget(strip_);

    auto* mark = new QHBoxLayout;
    output_ = new QCheckBox("&Output this picture", this);
    output_->setObjectName("output");
    type_ = DeinterlaceTypes(this, VideoFilter_Deinterlace_Field_Double);
    type_->setObjectName("markType");
    repeat_ = new QCheckBox("&Repeat the previous picture", this);
    repeat_->setObjectName("repeat");
    mark->addWidget(output_);
    mark->addWidget(type_);
    mark->addWidget(repeat_);
    Settings()->addLayout(mark);

    auto* grid = new QGridLayout;
    auto* pattern = new QPushButton("&Pattern...", this);
    auto* forward = new QPushButton("3:2 &forward", this);
    auto* backward = new QPushButton("3:2 &back", this);
    auto* check = new QPushButton("Check &timing", this);
    grid->addWidget(pattern, 0, 0);
    grid->addWidget(forward, 0, 1);
    grid->addWidget(backward, 0, 2);
    grid->addWidget(check, 0, 3);
    method_ = new QComboBox(this);
    method_->setObjectName("method");
    // The methods fill indices 0 to kTelecineMethodCount - 1, and the fixed sequence comes last.
    // Analyze treats any index at or above the count as fixed.
    for (int m = 0; m < kTelecineMethodCount; ++m)
        method_->addItem(PulldownInfo(static_cast<TTelecineMethod>(m)).Name);
    method_->addItem(kFixedPulldownName);
    autoType_ = DeinterlaceTypes(this, VideoFilter_Deinterlace_Field_Double);
    autoType_->setObjectName("autoType");
    auto* analyze = new QPushButton("&Analyze", this);
    analyze->setObjectName("analyze");
    grid->addWidget(new QLabel("Automatic:", this), 1, 0);
    grid->addWidget(method_, 1, 1, 1, 2);
    grid->addWidget(analyze, 1, 3);
    grid->addWidget(new QLabel("Combing pictures:", this), 2, 0);
    grid->addWidget(autoType_, 2, 1, 1, 2);
    ratio_ = new QComboBox(this);
    ratio_->setObjectName("ratio");
    for (const auto& r : kTelecineRatios)
        ratio_->addItem(QString::fromStdString(TelecineRatioText(SourceFrameRate(), r)));
    grid->addWidget(new QLabel("Frame rate:", this), 3, 0);
    grid->addWidget(ratio_, 3, 1, 1, 2);
    Settings()->addLayout(grid);
    summary_ = new QLabel(this);
    summary_->setObjectName("summary");
    Settings()->addWidget(summary_);
    // Matching by cross-multiplying accepts equal fractions that are not reduced, so 4/5 matches
    // 8/10. The last match wins, and with no match the combo stays at index 0. This runs before
    // the ratio slot is connected, so the editor's rates are not overwritten.
    for (size_t i = 0; i < kTelecineRatios.size(); ++i)
        if (kTelecineRatios[i].Numerator * editor_->FrameRate2 ==
            kTelecineRatios[i].Denominator * editor_->FrameRate1)
            ratio_->setCurrentIndex(int(i));

    connect(output_, &QCheckBox::toggled, this, &TTelecineEditorDialog::MarkEdited);
    connect(repeat_, &QCheckBox::toggled, this, &TTelecineEditorDialog::MarkEdited);
    connect(type_, &QComboBox::currentIndexChanged, this, &TTelecineEditorDialog::MarkEdited);
    // Index -1 means an empty combo. A filling_ call comes from Analyze, which has already set the
    // rates.
    connect(ratio_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (filling_ || i < 0) return;
        editor_->FrameRate1 = kTelecineRatios[size_t(i)].Numerator;
        editor_->FrameRate2 = kTelecineRatios[size_t(i)].Denominator;
        MarksChanged();
    });
    connect(pattern, &QPushButton::clicked, this, &TTelecineEditorDialog::AskPattern);
    connect(forward, &QPushButton::clicked, this, [this] { WriteSequence(true); });
    connect(backward, &QPushButton::clicked, this, [this] { WriteSequence(false); });
    connect(check, &QPushButton::clicked, this, &TTelecineEditorDialog::CheckTimingNow);
    connect(analyze, &QPushButton::clicked, this, &TTelecineEditorDialog::Analyze);
    // Writes the loaded marks back, so out-of-range items that were dropped also leave the job's
    // list.
    MarksChanged();
}

// The job's list is always derived from the marks, never edited directly. The summary compares
// list entries with positions, for example "4 output pictures from 10 field positions".
void TTelecineEditorDialog::MarksChanged() {
    auto& list = Video().DeinterlaceEx;
    list.Clear();
    for (const auto& item : TelecineListFromMarks(*editor_)) list.Add(item);
    Video().DeinterlaceEx_FrameRate1 = editor_->FrameRate1;
    Video().DeinterlaceEx_FrameRate2 = editor_->FrameRate2;
    summary_->setText(QString("%1 output pictures from %2 field positions")
                          .arg(list.Count())
                          .arg(editor_->PositionCount()));
    ShowPosition();
    SettingsChanged();
}

// An out-of-range position changes nothing. Without filling_, setting output_ would run MarkEdited
// while type_ and repeat_ still held the previous position's values, and that mix would be written
// into this mark.
void TTelecineEditorDialog::ShowPosition() {
    const int p = static_cast<int>(Position());
    if (p < 0 || p >= editor_->PositionCount()) return;
    filling_ = true;
    const TTelecineMark& m = editor_->Marks[size_t(p)];
    output_->setChecked(m.Output);
    // Types at or above Field_Double are not in the combo, so they display as index 0. The mark
    // itself keeps its type until the user edits it.
    type_->setCurrentIndex(m.Type < VideoFilter_Deinterlace_Field_Double ? m.Type : 0);
    repeat_->setChecked(m.Repeat);
    filling_ = false;
    // MarkText holds one character per position. For p = 5 the loop covers 0 to min(count - 1,
    // 25), and position 5 is shown bold in brackets.
    const std::string text = editor_->MarkText();
    QString strip;
    for (int i = std::max(0, p - kStripReach); i <= std::min(editor_->PositionCount() - 1, p + kStripReach);
         ++i) {
        const QString c(QChar(text[size_t(i)]));
        strip += i == p ? "<b>[" + c + "]</b>" : c;
    }
    strip_->setText("Marks: " + strip);
}

void TTelecineEditorDialog::MarkEdited() {
    if (filling_) return;
    const int p = static_cast<int>(Position());
    if (p < 0 || p >= editor_->PositionCount()) return;
    TTelecineMark& m = editor_->Marks[size_t(p)];
    // A checked repeat forces Output on, so a repeat mark always counts as an output picture.
    m.Output = output_->isChecked() || repeat_->isChecked();
    m.Repeat = repeat_->isChecked();
    m.Type = static_cast<uint8_t>(type_->currentIndex());
    MarksChanged();
}

// The first history item is offered as the default. Cancel or an all-whitespace answer returns
// false and leaves the marks unchanged. The pattern is remembered before it is applied from the
// current position.
bool TTelecineEditorDialog::AskPattern() {
    auto& history = PatternHistory();
    QStringList items;
    for (const auto& s : history) items << QString::fromStdString(s);
    const auto answer = Prompts().AskText(this, "Pattern selection", "Pattern selection example: 1001100",
                                          items.isEmpty() ? QString() : items.front(), items);
    if (!answer || answer->trimmed().isEmpty()) return false;
    const std::string pattern = answer->trimmed().toStdString();
    RememberPattern(history, pattern);
    ApplyPattern(*editor_, static_cast<int32_t>(Position()), pattern);
    MarksChanged();
    return true;
}

// The sequence starts at the current position and runs in the chosen direction. MarksChanged then
// pushes the result into the job.
void TTelecineEditorDialog::WriteSequence(bool forward) {
    WritePulldownSequence(*editor_, static_cast<int32_t>(Position()), forward);
    MarksChanged();
}

// The analysis runs on a separate TMPEGEncodeJob filled by Assign from Work().
bool TTelecineEditorDialog::Analyze() {
    TMPEGEncodeJob job;
    job.Assign(Work());
    TTelecineAnalysisOptions options;
    options.Fixed = method_->currentIndex() >= kTelecineMethodCount;
    if (!options.Fixed) options.Method = static_cast<TTelecineMethod>(method_->currentIndex());
    options.DeinterlaceType = static_cast<uint8_t>(autoType_->currentIndex());
    options.CacheFolder = AnalysisCacheFolder();
    TTelecineAnalysis result;
    try {
        // An interrupted run or a thrown exception returns false with the marks untouched.
        if (!RunAnalysis(this, "Inverse telecine", [&](const TAnalysisProgress& progress) {
                options.Progress = progress;
                result = AnalyzeTelecine(job, options);
            }))
            return false;
    } catch (const std::exception& e) {
        Prompts().ShowError(this, QString::fromStdString(e.what()));
        return false;
    }
    // On success every mark is cleared first, so positions the result does not name give no
    // output. Result items outside the range are dropped.
    for (auto& m : editor_->Marks) m = {};
    for (const auto& item : result.Items)
        if (item.FramePosition >= 0 && item.FramePosition < editor_->PositionCount())
            editor_->Marks[size_t(item.FramePosition)] = {true, item.Mode,
                                                          (item.Flags & DeinterlaceEx_Flag_Repeat) != 0};
    editor_->FrameRate1 = result.FrameRate1;
    editor_->FrameRate2 = result.FrameRate2;
    // Unlike the constructor, this requires exact numerator and denominator equality. If nothing
    // matches, the combo keeps its previous entry while the editor holds the result's rates.
    filling_ = true;
    for (size_t i = 0; i < kTelecineRatios.size(); ++i)
        if (kTelecineRatios[i].Numerator == result.FrameRate1 &&
            kTelecineRatios[i].Denominator == result.FrameRate2)
            ratio_->setCurrentIndex(int(i));
    filling_ = false;
    MarksChanged();
    // The marks are applied even when Completed is false.
    return result.Completed;
}

std::optional<int32_t> TTelecineEditorDialog::CheckTimingNow() {
    const auto bad = CheckTiming(*editor_);
    if (bad) {
        // Moves the slider to the first faulty position before the message is shown.
        SetPosition(*bad);
        Prompts().ShowInformation(this, "Check for errors", kTimingBadMessage);
    } else {
        Prompts().ShowInformation(this, "Check for errors", kTimingGoodMessage);
    }
    return bad;
}

// ShowPosition runs here, so the controls and the strip follow every position change. The
// position, field order and mark are captured by value. The left picture is always read with type
// 0. The right picture uses the mark's type and is read only for an output mark.
TFilterPreviewWorker::TRender TTelecineEditorDialog::MakeRender() {
    ShowPosition();
    const int64_t p = Position();
    const bool top = Video().TopFieldFirst;
    const TTelecineMark mark =
        p >= 0 && p < editor_->PositionCount() ? editor_->Marks[size_t(p)] : TTelecineMark{};
    return [p, top, mark](TFilterPreviewSource* source) {
        TPreviewPictures pictures;
        if (!source) return pictures;
        source->Reader().SetTopFieldFirst(top);
        TDIB a, b;
        if (source->Reader().ReadFrameAt(0, a, p)) pictures.Left = PreviewImage(a);
        if (mark.Output && source->Reader().ReadFrameAt(mark.Type, b, p)) pictures.Right = PreviewImage(b);
        if (!mark.Output) pictures.Note = "This field position gives no output picture.";
        return pictures;
    };
}

} // namespace larkeen
