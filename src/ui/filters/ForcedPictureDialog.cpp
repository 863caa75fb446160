/*
 * Edits the job's list of frames whose picture type is forced (Video().ForceIPict) through a
 * three-column table, a type combo and a still-image check box. Every edit is written straight
 * into the list, and FillTable then rebuilds the table from the list. filling_ is raised around
 * programmatic widget updates, so the signal handlers neither write interim values back nor move
 * the slider. The scene-change scan runs on a copy of the work job and stores its result through
 * StoreSceneChanges. The preview shows the frame at the slider and the frame after it.
 */
#include "ui/filters/ForcedPictureDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include "app/job/FilterAnalysis.h"
#include "filter/scene/SceneMeasure.h"
#include "ui/filters/AnalysisProgress.h"

namespace larkeen {

namespace {
// Indexed by the picture type value; types of 3 and above are clamped by ShowSelected and shown as
// "-" by FillTable.
const char* const kPictTypeNames[] = {"I", "P", "B"};
} // namespace

// A function-local static, initialised to kEncodeSceneSensitivity on first use and shared by every
// dialog instance; the spin box writes to it on each change.
int& SceneSensitivityMemory() {
    static int sensitivity = kEncodeSceneSensitivity;
    return sensitivity;
}

TForcedPictureDialog::TForcedPictureDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::ForcedPictureTypes, "Forced frame type settings",
                    prompts) {
    // The captions match the two frames MakeRender reads: the one at the slider and the one after
    // it.
    SetPictureCaptions("Frame", "Next frame");
    table_ = new QTableWidget(0, 3, this);
    table_->setObjectName("pictures");
    table_->setHorizontalHeaderLabels({"Frame", "Picture type", "Still image"});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are changed only through the combo and the check box below, which write into the list
    // first and then refill the table.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setMaximumHeight(150);
    auto* row = new QHBoxLayout;
    row->addWidget(table_, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton("&Add at this frame", this);
    add->setObjectName("add");
    auto* remove = new QPushButton("&Delete", this);
    remove->setObjectName("delete");
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    row->addLayout(buttons);
    Settings()->addLayout(row);

    auto* edit = new QHBoxLayout;
    auto* typeLabel = new QLabel("Picture &type:", this);
    type_ = new QComboBox(this);
    type_->setObjectName("pictureType");
    for (const char* name : kPictTypeNames) type_->addItem(name);
    typeLabel->setBuddy(type_);
    still_ = new QCheckBox("St&ill image", this);
    still_->setObjectName("still");
    edit->addWidget(typeLabel);
    edit->addWidget(type_);
    edit->addWidget(still_);
    edit->addStretch(1);
    Settings()->addLayout(edit);

    auto* scan = new QHBoxLayout;
    auto* label = new QLabel("Scene change &sensitivity:", this);
    sensitivity_ = new QSpinBox(this);
    sensitivity_->setObjectName("sensitivity");
    sensitivity_->setRange(kSceneSensitivityRange.Min, kSceneSensitivityRange.Max);
    sensitivity_->setSuffix(" %");
    sensitivity_->setValue(SceneSensitivityMemory());
    label->setBuddy(sensitivity_);
    auto* detect = new QPushButton("Detect scene &changes", this);
    detect->setObjectName("detect");
    scan->addWidget(label);
    scan->addWidget(sensitivity_);
    scan->addWidget(detect);
    scan->addStretch(1);
    Settings()->addLayout(scan);

    connect(add, &QPushButton::clicked, this, &TForcedPictureDialog::AddAtPosition);
    connect(remove, &QPushButton::clicked, this, &TForcedPictureDialog::DeleteSelected);
    connect(detect, &QPushButton::clicked, this, &TForcedPictureDialog::DetectSceneChanges);
    connect(sensitivity_, &QSpinBox::valueChanged, this, [](int v) { SceneSensitivityMemory() = v; });
    // When the user picks a row, the slider moves to that entry's frame. Reselections made during
    // FillTable or SetSelectedType are masked by filling_, so they do not move the slider. The
    // editors are updated in either case.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int r) {
        if (!filling_ && r >= 0 && r < Video().ForceIPict.Count())
            SetPosition(Video().ForceIPict[r].FrameNumber);
        ShowSelected();
    });
    connect(type_, &QComboBox::currentIndexChanged, this, &TForcedPictureDialog::SelectedEdited);
    connect(still_, &QCheckBox::toggled, this, &TForcedPictureDialog::SelectedEdited);
    FillTable();
    ShowSelected();
}

void TForcedPictureDialog::ShowSelected() {
    const int r = table_->currentRow();
    // currentRow is -1 with no selection; the Count check also covers a row left over after the
    // list shrank.
    const bool any = r >= 0 && r < Video().ForceIPict.Count();
    type_->setEnabled(any);
    still_->setEnabled(any);
    if (!any) return;
    filling_ = true;
    // Types above 2 are clamped to a valid combo index, so a stored type of 5 shows as B.
    type_->setCurrentIndex(std::min<int>(Video().ForceIPict[r].PictType, 2));
    // filling_ keeps the combo's and check box's change signals from reaching SelectedEdited and
    // being written back.
    still_->setChecked(Video().ForceIPict[r].IPStillImage);
    filling_ = false;
}

void TForcedPictureDialog::SelectedEdited() {
    if (filling_) return;
    // The combo index is cast straight to the picture type, which relies on the I, P, B order of
    // kPictTypeNames matching the enumeration.
    SetSelectedType(static_cast<TMPEGVideoEncoder_PictType>(type_->currentIndex()), still_->isChecked());
}

void TForcedPictureDialog::SetSelectedType(TMPEGVideoEncoder_PictType type, bool still) {
    const int r = table_->currentRow();
    if (r < 0 || r >= Video().ForceIPict.Count()) return;
    auto& item = Video().ForceIPict[r];
    // Choosing a type also marks the entry as forced, so an entry shown as "-" becomes forced.
    item.ForcePictType = true;
    item.PictType = type;
    item.IPStillImage = still;
    // Rebuilding the table can change the current row, so the row is reselected under filling_ to
    // keep the slider still.
    FillTable();
    filling_ = true;
    table_->selectRow(r);
    filling_ = false;
    ShowSelected();
}

void TForcedPictureDialog::FillTable() {
    filling_ = true;
    const auto& list = Video().ForceIPict;
    table_->setRowCount(list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const auto& item = list[i];
        table_->setItem(i, 0, new QTableWidgetItem(QString::number(item.FrameNumber)));
        table_->setItem(i, 1,
                        new QTableWidgetItem(
                            item.ForcePictType && item.PictType < 3 ? kPictTypeNames[item.PictType] : "-"));
        table_->setItem(i, 2, new QTableWidgetItem(item.IPStillImage ? "Yes" : ""));
    }
    filling_ = false;
}

void TForcedPictureDialog::AddAtPosition() {
    auto& list = Video().ForceIPict;
    const int frame = static_cast<int>(Position());
    int at = 0;
    while (at < list.Count() && list[at].FrameNumber < frame) ++at;
    // An entry already at this frame is left as it is and only selected, so no frame appears
    // twice.
    if (at >= list.Count() || list[at].FrameNumber != frame) {
        auto& item = list.Insert(at);
        item.FrameNumber = frame;
        item.ForcePictType = true;
        item.PictType = MPEGVideoEncoder_PictType_I;
    }
    FillTable();
    // filling_ is false here, so the cell-change handler moves the slider to the entry's frame
    // (the one it is already on) and updates the editors.
    table_->selectRow(at);
}

void TForcedPictureDialog::DeleteSelected() {
    const int r = table_->currentRow();
    if (r < 0 || r >= Video().ForceIPict.Count()) return;
    Video().ForceIPict.Delete(r);
    FillTable();
}

bool TForcedPictureDialog::DetectSceneChanges() {
    // The scan works on a copy of the job taken now, so the analysis lambda never touches the
    // dialog's job.
    const TMPEGEncodeJob job = Work();
    const int sensitivity = sensitivity_->value();
    TSceneScan scan;
    try {
        // The list is unchanged when the analysis is cancelled or the scan reports that it did not
        // complete.
        if (!RunAnalysis(this, "Detecting scene changes",
                         [&](const TAnalysisProgress& progress) {
                             scan = ScanSceneChanges(job, sensitivity, progress);
                         }) ||
            !scan.Completed)
            return false;
    } catch (const std::exception& e) {
        Prompts().ShowError(this, QString::fromStdString(e.what()));
        return false;
    }
    // Results are written into the job only after a complete scan.
    StoreSceneChanges(Video(), scan);
    FillTable();
    return true;
}

TFilterPreviewWorker::TRender TForcedPictureDialog::MakeRender() {
    // The position is captured by value, because the render runs later on the worker thread.
    const int64_t n = Position();
    return [n](TFilterPreviewSource* source) {
        TPreviewPictures p;
        // Without a readable source, the render returns empty pictures.
        if (!source) return p;
        TDIB a, b;
        if (source->ReadSource(n, a)) p.Left = PreviewImage(a);
        // The right picture stays empty when frame n + 1 cannot be read, for example at the last
        // frame.
        if (source->ReadSource(n + 1, b)) p.Right = PreviewImage(b);
        return p;
    };
}

} // namespace larkeen
