/*
 * Edits the job's ghost-reduction layers (Video().GhostReduction) through a checkable list plus a
 * method combo and two sliders for the selected layer. Each edit is written straight into the
 * layer and followed by SettingsChanged. FillList rebuilds the list from the layers, and filling_
 * masks the signals raised while widgets are being filled from data. Auto-set copies the inputs it
 * needs into locals and runs AutoSetGhostEntry as a progress-dialog analysis on a freshly opened
 * source. It writes the found offset and scale back only when the search finished.
 */
#include "ui/filters/GhostReductionDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>

#include "filter/engine/GhostAutoSet.h"
#include "ui/filters/AnalysisProgress.h"
#include "ui/filters/FilterControls.h"

namespace larkeen {

namespace {
// A private exception used to unwind out of AutoSetGhostEntry when the progress dialog is
// cancelled; AutoSet catches it.
struct TAutoSetInterrupted {};
} // namespace

TGhostReductionDialog::TGhostReductionDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::GhostReduction, "Ghost reduction", prompts) {
    auto* row = new QHBoxLayout;
    list_ = new QListWidget(this);
    list_->setObjectName("layers");
    list_->setMaximumHeight(110);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton("&Add", this);
    add->setObjectName("add");
    delete_ = new QPushButton("&Delete", this);
    delete_->setObjectName("delete");
    defaults_ = new QPushButton("Restore &defaults", this);
    defaults_->setObjectName("defaults");
    autoSet_ = new QPushButton("A&uto-set", this);
    autoSet_->setObjectName("autoSet");
    for (QPushButton* b : {add, delete_, defaults_, autoSet_}) buttons->addWidget(b);
    row->addLayout(buttons);
    Settings()->addLayout(row);

    auto* form = new QFormLayout;
    method_ = new QComboBox(this);
    method_->setObjectName("method");
    method_->addItems({"Edge", "Brightness"});
    form->addRow("&Method:", method_);
    Settings()->addLayout(form);
    // The sliders start at 0; ShowSelected fills them from the selected layer.
    position_ = new TValueSlider("&Position:", kGhostOffsetRange, 0, this);
    position_->setObjectName("position");
    intensity_ = new TValueSlider("&Intensity:", kGhostScaleRange, 0, this);
    intensity_->setObjectName("intensity");
    Settings()->addWidget(position_);
    Settings()->addWidget(intensity_);

    connect(add, &QPushButton::clicked, this, &TGhostReductionDialog::AddLayer);
    connect(delete_, &QPushButton::clicked, this, &TGhostReductionDialog::DeleteLayer);
    connect(defaults_, &QPushButton::clicked, this, &TGhostReductionDialog::RestoreDefaults);
    connect(autoSet_, &QPushButton::clicked, this, &TGhostReductionDialog::AutoSet);
    connect(list_, &QListWidget::currentRowChanged, this, &TGhostReductionDialog::ShowSelected);
    // Ticking an item sets its layer's Enabled flag. The filling_ check is needed because
    // FillList's setCheckState also raises itemChanged.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (filling_) return;
        const int i = list_->row(item);
        if (i < 0 || i >= Video().GhostReduction.Count()) return;
        Video().GhostReduction[i].Enabled = item->checkState() == Qt::Checked;
        SettingsChanged();
    });
    connect(method_, &QComboBox::currentIndexChanged, this, &TGhostReductionDialog::Changed);
    connect(position_, &TValueSlider::valueChanged, this, &TGhostReductionDialog::Changed);
    connect(intensity_, &TValueSlider::valueChanged, this, &TGhostReductionDialog::Changed);

    // A dialog opened with no layers adds one to the job's list right away, so the editors always
    // start with a layer.
    if (Video().GhostReduction.Count() == 0) AddLayer();
    FillList();
    // A fresh list has no current row (FillList clamps -1 to -1), so the first layer is selected
    // explicitly.
    Select(0);
}

int TGhostReductionDialog::Selected() const {
    return list_->currentRow();
}

void TGhostReductionDialog::Select(int index) {
    list_->setCurrentRow(index);
    ShowSelected();
}

void TGhostReductionDialog::FillList() {
    filling_ = true;
    // The remembered row is clamped to the new last row: row 3 with 3 layers becomes 2, and with
    // no layers it becomes -1, which clears the selection.
    const int current = list_->currentRow();
    list_->clear();
    const auto& layers = Video().GhostReduction;
    for (int i = 0; i < layers.Count(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(GhostLayerCaption(layers[i])), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(layers[i].Enabled ? Qt::Checked : Qt::Unchecked);
    }
    list_->setCurrentRow(std::min(current, layers.Count() - 1));
    filling_ = false;
}

void TGhostReductionDialog::ShowSelected() {
    const int i = Selected();
    // Nothing selected disables the editors and the per-layer buttons; Add stays enabled.
    const bool any = i >= 0 && i < Video().GhostReduction.Count();
    for (QWidget* w :
         std::initializer_list<QWidget*>{method_, position_, intensity_, delete_, defaults_, autoSet_})
        w->setEnabled(any);
    if (!any) return;
    const auto& item = Video().GhostReduction[i];
    filling_ = true;
    // The combo index is used as the method value, so the Edge, Brightness item order must match
    // the enumeration.
    method_->setCurrentIndex(item.Method);
    position_->SetValueQuietly(item.Offset);
    intensity_->SetValueQuietly(item.Scale);
    filling_ = false;
}

void TGhostReductionDialog::Changed() {
    if (filling_) return;
    const int i = Selected();
    if (i < 0 || i >= Video().GhostReduction.Count()) return;
    auto& item = Video().GhostReduction[i];
    // All three editors are written back together, whichever one changed.
    item.Method = static_cast<TVideoFilter_GhostReduction_Method>(method_->currentIndex());
    item.Offset = position_->Value();
    item.Scale = intensity_->Value();
    SettingsChanged();
}

void TGhostReductionDialog::AddLayer() {
    // AddGhostLayer returns the new layer's index, which is selected once the list has been
    // rebuilt.
    const int index = AddGhostLayer(Video().GhostReduction);
    FillList();
    Select(index);
    SettingsChanged();
}

void TGhostReductionDialog::DeleteLayer() {
    const int i = Selected();
    if (i < 0 || i >= Video().GhostReduction.Count()) return;
    Video().GhostReduction.Delete(i);
    FillList();
    // Selects the layer that moved into the deleted one's place, or the previous layer when the
    // last was deleted; when the list becomes empty this is -1 and the editors are disabled.
    Select(std::min(i, Video().GhostReduction.Count() - 1));
    SettingsChanged();
}

void TGhostReductionDialog::RestoreDefaults() {
    const int i = Selected();
    if (i < 0 || i >= Video().GhostReduction.Count()) return;
    // Only offset and scale are reset to 0; the method and the Enabled flag are kept.
    Video().GhostReduction[i].Offset = 0;
    Video().GhostReduction[i].Scale = 0;
    ShowSelected();
    SettingsChanged();
}

bool TGhostReductionDialog::AutoSet() {
    const int i = Selected();
    if (i < 0 || i >= Video().GhostReduction.Count()) return false;
    if (!Prompts().AskOkCancel(this, "Automatic selection",
                               "Use automatic selection? This will take some time."))
        return false;
    // The file name, frame and filter list are copied into locals before the analysis, which reads
    // only these copies.
    const std::string file = Video().SourceFileName;
    const int64_t frame = Position();
    TVideoFilter_GhostReductionList entries = GhostFilterList(Video().GhostReduction);
    bool found = false;
    TGhostAutoSetResult result;
    try {
        const bool completed =
            RunAnalysis(this, "Automatic selection", [&](const TAnalysisProgress& progress) {
                // The analysis opens its own source instead of using the preview worker's.
                TFilterPreviewSource source(file);
                TDIB picture;
                if (!source.ReadSource(frame, picture)) throw EVideoError("The image source is unavailable");
                int64_t steps = 0;
                // Each step counts up toward kGhostAutoSetSteps; a false return from progress
                // (cancel) throws out of the search.
                result = AutoSetGhostEntry(picture, entries, size_t(i), [&] {
                    if (!progress(++steps, kGhostAutoSetSteps)) throw TAutoSetInterrupted{};
                });
                // Set only once the search has returned, so an error or an interruption leaves
                // found false.
                found = true;
            });
        // A run that RunAnalysis reports as not completed discards the result.
        if (!completed) found = false;
    } catch (const TAutoSetInterrupted&) {
        found = false;
    } catch (const std::exception& e) {
        // Errors such as an unreadable frame are shown to the user, and the layer is left
        // unchanged.
        Prompts().ShowError(this, QString::fromStdString(e.what()));
        return false;
    }
    if (!found) return false;
    auto& item = Video().GhostReduction[i];
    // The auto-set layer is switched on along with its new values.
    item.Enabled = true;
    item.Offset = result.Offset;
    item.Scale = result.Scale;
    FillList();
    Select(i);
    RefreshPreview();
    return true;
}

} // namespace larkeen
