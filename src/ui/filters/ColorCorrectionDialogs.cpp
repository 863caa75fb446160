/*
 * Builds the two colour correction dialogs on a shared base. TColorDialogBase adds a histogram
 * that follows the right-hand preview picture. TBasicColorDialog maps five sliders onto fixed
 * ColorCorrection fields, and TCustomColorDialog edits the ordered Customs list of steps, each
 * with a colour space, a method and parameters whose labels and ranges come from GetParamsInfo.
 * Edits are written into Video().ColorCorrection, and most are followed by SettingsChanged;
 * filling_ keeps the custom dialog's own control filling out of the model.
 */
#include "ui/filters/ColorCorrectionDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "filter/color/ColorParamsInfo.h"
#include "ui/filters/FilterControls.h"
#include "ui/filters/HistogramWidget.h"

namespace larkeen {

// ---- Histogram ---------------------------------------------------------------------

void TColorDialogBase::AddHistogram() {
    show_ = new QCheckBox("Show &histogram", this);
    show_->setObjectName("showHistogram");
    histogram_ = new THistogramWidget(this);
    histogram_->setObjectName("histogram");
    histogram_->setVisible(false);
    Settings()->addWidget(show_);
    Settings()->addWidget(histogram_);
    // PreviewShown skips a hidden histogram, so turning it on loads the current right-hand picture
    // itself.
    connect(show_, &QCheckBox::toggled, this, [this](bool on) {
        histogram_->setVisible(on);
        histogram_->SetImage(RightPicture());
        // Lets the dialog resize as the histogram is shown or hidden.
        adjustSize();
    });
}

void TColorDialogBase::PreviewShown(const TPreviewPictures& pictures) {
    // A hidden histogram is not updated; the toggle handler brings it up to date when it is shown.
    if (histogram_ && histogram_->isVisible()) histogram_->SetImage(pictures.Right);
}

// ---- Simple colour correction ----------------------------------------------------------

TBasicColorDialog::TBasicColorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TColorDialogBase(parent, job, TFilterSettingsKind::BasicColorCorrection, "Simple color correction",
                       prompts) {
    const auto& cc = Video().ColorCorrection;
    // rows, names and values_ share one index order, which Changed relies on: 0 is brightness and
    // 4 is blue.
    const std::array<std::pair<const char*, int>, 5> rows{{{"&Brightness:", cc.Brightness},
                                                           {"&Contrast:", cc.Contrast},
                                                           {"&Gamma:", cc.Gamma},
                                                           {"&Red", cc.RedContrast},
                                                           {"&Blue", cc.BlueContrast}}};
    const char* names[] = {"brightness", "contrast", "gamma", "red", "blue"};
    for (size_t i = 0; i < rows.size(); ++i) {
        // All five sliders use kBasicColorRange and start at the stored values.
        values_[i] = new TValueSlider(rows[i].first, kBasicColorRange, rows[i].second, this);
        values_[i]->setObjectName(names[i]);
        Settings()->addWidget(values_[i]);
        connect(values_[i], &TValueSlider::valueChanged, this, &TBasicColorDialog::Changed);
    }
    auto* defaults = new QPushButton("Restore &defaults", this);
    defaults->setObjectName("defaults");
    connect(defaults, &QPushButton::clicked, this, &TBasicColorDialog::RestoreDefaults);
    Settings()->addWidget(defaults, 0, Qt::AlignLeft);
    AddHistogram();
}

void TBasicColorDialog::Changed() {
    auto& cc = Video().ColorCorrection;
    cc.Brightness = values_[0]->Value();
    cc.Contrast = values_[1]->Value();
    cc.Gamma = values_[2]->Value();
    cc.RedContrast = values_[3]->Value();
    cc.BlueContrast = values_[4]->Value();
    SettingsChanged();
}

void TBasicColorDialog::RestoreDefaults() {
    // Changed then runs once and stores the zeros in the model.
    for (TValueSlider* v : values_) v->SetValueQuietly(0);
    Changed();
}

// ---- Custom colour correction ----------------------------------------------------------

TCustomColorDialog::TCustomColorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TColorDialogBase(parent, job, TFilterSettingsKind::CustomColorCorrection, "Custom color correction",
                       prompts) {
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("steps");
    list_->setMaximumHeight(120);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton("&Add", this);
    add->setObjectName("add");
    delete_ = new QPushButton("&Delete", this);
    delete_->setObjectName("delete");
    auto* up = new QPushButton("Move &up", this);
    auto* down = new QPushButton("Move do&wn", this);
    auto* defaults = new QPushButton("Restore de&faults", this);
    defaults->setObjectName("defaults");
    for (QPushButton* b : {add, delete_, up, down, defaults}) buttons->addWidget(b);
    row->addLayout(buttons);
    Settings()->addLayout(row);

    auto* form = new QFormLayout;
    space_ = new QComboBox(this);
    space_->setObjectName("mode");
    // A combo index is the enum value itself: index s is colour space s, which SpaceChanged casts
    // back.
    for (int s = 0; s < kCustomColorSpaceCount; ++s)
        space_->addItem(QString::fromUtf8(ColorSpaceName(uint8_t(s)).data()));
    method_ = new QComboBox(this);
    method_->setObjectName("filter");
    for (int m = 0; m < kCustomColorMethodCount; ++m)
        method_->addItem(QString::fromUtf8(ColorMethodName(uint8_t(m)).data()));
    form->addRow("&Mode:", space_);
    form->addRow("&Filter:", method_);
    Settings()->addLayout(form);
    for (size_t i = 0; i < params_.size(); ++i) {
        params_[i] = new TValueSlider("", kBasicColorRange, 0, this);
        params_[i]->setObjectName(QString("param%1").arg(i + 1));
        Settings()->addWidget(params_[i]);
        // Each slider's lambda carries its own index, so ParamChanged serves all of them.
        connect(params_[i], &TValueSlider::valueChanged, this,
                [this, i](int value) { ParamChanged(int(i), value); });
    }
    synchronize_ = new QCheckBox("S&ynchronize values", this);
    synchronize_->setObjectName("synchronize");
    synchronize_->setToolTip(
        "If checked, a change to one numeric value will cause all others to change with it.");
    Settings()->addWidget(synchronize_);

    connect(add, &QPushButton::clicked, this, &TCustomColorDialog::AddStep);
    connect(delete_, &QPushButton::clicked, this, &TCustomColorDialog::DeleteStep);
    connect(up, &QPushButton::clicked, this, [this] { MoveStep(-1); });
    connect(down, &QPushButton::clicked, this, [this] { MoveStep(1); });
    connect(defaults, &QPushButton::clicked, this, &TCustomColorDialog::RestoreDefaults);
    connect(list_, &QListWidget::currentRowChanged, this, &TCustomColorDialog::ShowSelected);
    // A step's check box enables or disables that step directly. Changes made while filling, and
    // rows with no step behind them, are ignored.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (filling_) return;
        const int i = list_->row(item);
        if (i < 0 || i >= Video().ColorCorrection.Customs.Count()) return;
        Video().ColorCorrection.Customs[i].Enabled = item->checkState() == Qt::Checked;
        SettingsChanged();
    });
    connect(space_, &QComboBox::currentIndexChanged, this, &TCustomColorDialog::SpaceChanged);
    connect(method_, &QComboBox::currentIndexChanged, this, &TCustomColorDialog::MethodChanged);
    // Only the flag is stored; no SettingsChanged follows.
    connect(synchronize_, &QCheckBox::toggled, this, [this](bool on) {
        const int i = Selected();
        if (!filling_ && i >= 0) Video().ColorCorrection.Customs[i].SynchronizeValue = on;
    });
    AddHistogram();
    // A dialog opened on an empty list starts with one enabled step, and adding it already counts
    // as a settings change.
    if (Video().ColorCorrection.Customs.Count() == 0) AddStep();
    FillList();
    // Selecting the first step fills the controls; with no steps, it disables them.
    Select(0);
}

int TCustomColorDialog::Selected() const {
    const int i = list_->currentRow();
    // -1 when nothing is selected or the selected row has no step behind it.
    return i >= 0 && i < Video().ColorCorrection.Customs.Count() ? i : -1;
}

void TCustomColorDialog::Select(int index) {
    list_->setCurrentRow(index);
    ShowSelected();
}

void TCustomColorDialog::FillList() {
    // filling_ keeps the itemChanged signals raised by setCheckState out of the model.
    filling_ = true;
    // The current row is kept across the rebuild but clamped to the last step: row 2 with two
    // steps left becomes 1. A row of -1 stays -1.
    const int current = list_->currentRow();
    list_->clear();
    const auto& steps = Video().ColorCorrection.Customs;
    for (int i = 0; i < steps.Count(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(CustomColorCaption(steps[i])), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(steps[i].Enabled ? Qt::Checked : Qt::Unchecked);
    }
    list_->setCurrentRow(std::min(current, steps.Count() - 1));
    filling_ = false;
}

void TCustomColorDialog::ShowSelected() {
    const int i = Selected();
    // Without a selection, the step controls are disabled and every parameter slider is hidden.
    delete_->setEnabled(i >= 0);
    space_->setEnabled(i >= 0);
    method_->setEnabled(i >= 0);
    if (i < 0) {
        for (TValueSlider* p : params_) p->setVisible(false);
        return;
    }
    filling_ = true;
    const auto& step = Video().ColorCorrection.Customs[i];
    // A stored value past the end of the combo's list shows as its last entry.
    space_->setCurrentIndex(std::min<int>(step.ColorSpace, kCustomColorSpaceCount - 1));
    method_->setCurrentIndex(std::min<int>(step.Method, kCustomColorMethodCount - 1));
    synchronize_->setChecked(step.SynchronizeValue);
    // GetParamsInfo gives how many parameters this space and method use, with each one's label and
    // range. Sliders past that count are hidden.
    const auto info = GetParamsInfo(step.ColorSpace, step.Method);
    for (int p = 0; p < 5; ++p) {
        const bool used = p < info.Count;
        params_[size_t(p)]->setVisible(used);
        if (!used) continue;
        params_[size_t(p)]->SetLabel(QString::fromUtf8(info.Params[size_t(p)].Label.data(),
                                                       qsizetype(info.Params[size_t(p)].Label.size())));
        params_[size_t(p)]->SetRange({info.Params[size_t(p)].Min, info.Params[size_t(p)].Max});
        params_[size_t(p)]->SetValueQuietly(step.Param(p));
    }
    filling_ = false;
}

void TCustomColorDialog::SpaceChanged(int index) {
    const int i = Selected();
    if (filling_ || i < 0) return;
    auto& step = Video().ColorCorrection.Customs[i];
    step.ColorSpace = static_cast<TVideoFilter_ColorCorrection_ColorSpace>(index);
    // The list is refilled because its captions are built from each step's settings, and
    // ShowSelected reloads the combos and sliders for the new space.
    FixMethodForSpace(step);
    FillList();
    ShowSelected();
    SettingsChanged();
}

void TCustomColorDialog::MethodChanged(int index) {
    const int i = Selected();
    if (filling_ || i < 0) return;
    auto& step = Video().ColorCorrection.Customs[i];
    step.Method = static_cast<TVideoFilter_ColorCorrection_Method>(index);
    // The same refill as for a space change, after FixSpaceForMethod has run on the step.
    FixSpaceForMethod(step);
    FillList();
    ShowSelected();
    SettingsChanged();
}

void TCustomColorDialog::ParamChanged(int index, int value) {
    const int i = Selected();
    if (filling_ || i < 0) return;
    auto& step = Video().ColorCorrection.Customs[i];
    SetCustomColorParam(step, index, value);
    // With SynchronizeValue on, the step's other parameters can change along with this one, so the
    // sliders are reloaded.
    if (step.SynchronizeValue) ShowSelected();
    SettingsChanged();
}

void TCustomColorDialog::AddStep() {
    // Add puts the new step at the end of the list; it is enabled and then selected.
    auto& step = Video().ColorCorrection.Customs.Add();
    step.Enabled = true;
    FillList();
    Select(Video().ColorCorrection.Customs.Count() - 1);
    SettingsChanged();
}

void TCustomColorDialog::DeleteStep() {
    const int i = Selected();
    if (i < 0) return;
    Video().ColorCorrection.Customs.Delete(i);
    FillList();
    // The selection stays on the same row, or moves to the new last step when the last one was
    // deleted. It becomes -1 when no steps are left.
    Select(std::min(i, Video().ColorCorrection.Customs.Count() - 1));
    SettingsChanged();
}

void TCustomColorDialog::MoveStep(int by) {
    const int i = Selected();
    const int to = i + by;
    // A move off either end, such as up from the first step, does nothing.
    if (i < 0 || to < 0 || to >= Video().ColorCorrection.Customs.Count()) return;
    Video().ColorCorrection.Customs.Move(i, to);
    FillList();
    Select(to);
    SettingsChanged();
}

void TCustomColorDialog::RestoreDefaults() {
    const int i = Selected();
    if (i < 0) return;
    // All five parameters are set to 0, whatever number the method uses.
    for (int p = 0; p < 5; ++p) Video().ColorCorrection.Customs[i].SetParam(p, 0);
    ShowSelected();
    SettingsChanged();
}

} // namespace larkeen
