// The "Advanced" page: how the source is read (interlace, field order,
// aspect), how it is placed in the frame, and the filter list.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/job/JobTypes.h"
#include "ui/filters/FilterDialogs.h"
#include "ui/settings/ConfigPages.h"

namespace larkeen::settingsui {

namespace {

// The arrange combo lists the enum values 0 through 6, and each value is both the entry's data and
// the source of its display text.
constexpr int kArrangeTypeCount = 7;
// Upper bound of both image-size spin boxes. The lower bound is 0.
constexpr int kMaxArrangeSize = 4095;
// Column 0 holds each filter's checkable name item. Column 1 holds either a Settings button or an
// inert item.
constexpr int kNameColumn = 0;
constexpr int kDialogColumn = 1;

struct TSourceAspect {
    int Code;
    const char* Text;
};
// Each Code is stored as the combo entry's data and written unchanged into AspectRatio. The array
// order only sets the order the entries are listed in.
constexpr TSourceAspect kSourceAspects[] = {
    {1, "1:1 (VGA)"},          {12, "4:3 525 line (NTSC)"}, {44, "4:3 525 line (NTSC, 704x480)"},
    {8, "4:3 625 line (PAL)"}, {6, "16:9 525 line (NTSC)"}, {3, "16:9 625 line (PAL)"},
    {13, "4:3 Display"},       {14, "16:9 Display"},        {15, "2.11:1 Display"},
};

// Field order entries: the texts count rows from 1, so the "odd" field is the top one.
constexpr int kTopFieldFirstEntry = 1;
constexpr int kBottomFieldFirstEntry = 0;

// Maps a filter row to the dialog kind passed to ExecFilterDialog. It is reached only through
// OpenFilterDialog, which first returns early for rows where FilterRowHasDialog is false.
TFilterDialogKind DialogKindOf(TFilterRow row) {
    switch (row) {
    case TFilterRow::SourceRange:
        return TFilterDialogKind::SourceRange;
    case TFilterRow::InverseTelecine:
        return TFilterDialogKind::InverseTelecine;
    case TFilterRow::GhostReduction:
        return TFilterDialogKind::GhostReduction;
    case TFilterRow::NoiseReduction:
        return TFilterDialogKind::NoiseReduction;
    case TFilterRow::EdgeEnhancement:
        return TFilterDialogKind::EdgeEnhancement;
    case TFilterRow::BasicColorCorrection:
        return TFilterDialogKind::BasicColorCorrection;
    case TFilterRow::CustomColorCorrection:
        return TFilterDialogKind::CustomColorCorrection;
    case TFilterRow::Deinterlace:
        return TFilterDialogKind::Deinterlace;
    case TFilterRow::Crop:
        return TFilterDialogKind::Crop;
    case TFilterRow::AudioEffects:
        return TFilterDialogKind::AudioEffects;
    default:
        return TFilterDialogKind::SourceRange; // rows without a dialog never ask
    }
}

} // namespace

// Builds every control and wires each one to write straight into ctx_.SourceVideo(). Each handler
// does nothing while ctx_.Updating() is true, so the SelectValue and setValue calls made by Fill
// do not echo back into the job.
TAdvancedPage::TAdvancedPage(TConfigDialogContext& context, QWidget* parent) : TConfigPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    SourceTypeCombo = new QComboBox(this);
    FillCombo(SourceTypeCombo, {{0, "Non-interlaced"}, {1, "Interlaced"}});
    form->addRow("Video source &type:", SourceTypeCombo);
    connect(SourceTypeCombo, &QComboBox::currentIndexChanged, this, [this] {
        // Entry data 1 means interlaced. With no selection the fallback 0 stores false.
        if (!ctx_.Updating()) ctx_.SourceVideo().InterlaceImage = SelectedValue(SourceTypeCombo, 0) != 0;
    });

    FieldOrderCombo = new QComboBox(this);
    FillCombo(FieldOrderCombo, {{kTopFieldFirstEntry, "Odd field first (Field order B)"},
                                {kBottomFieldFirstEntry, "Even field first (Field order A)"}});
    form->addRow("&Field order:", FieldOrderCombo);
    connect(FieldOrderCombo, &QComboBox::currentIndexChanged, this, [this] {
        // With no selection the fallback 0 equals kBottomFieldFirstEntry, so TopFieldFirst becomes
        // false.
        if (!ctx_.Updating())
            ctx_.SourceVideo().TopFieldFirst = SelectedValue(FieldOrderCombo, 0) == kTopFieldFirstEntry;
    });

    SourceAspectCombo = new QComboBox(this);
    TComboEntries aspects;
    for (const TSourceAspect& a : kSourceAspects) aspects.emplace_back(a.Code, a.Text);
    FillCombo(SourceAspectCombo, aspects);
    form->addRow("Source &aspect ratio:", SourceAspectCombo);
    connect(SourceAspectCombo, &QComboBox::currentIndexChanged, this, [this] {
        // The fallback is the current AspectRatio, so a combo with no selection leaves the stored
        // value as it is.
        if (!ctx_.Updating())
            ctx_.SourceVideo().AspectRatio = static_cast<uint32_t>(
                SelectedValue(SourceAspectCombo, static_cast<int>(ctx_.SourceVideo().AspectRatio)));
    });

    ArrangeCombo = new QComboBox(this);
    TComboEntries arranges;
    for (int t = 0; t < kArrangeTypeCount; ++t)
        arranges.emplace_back(t,
                              Q(DisplayText(static_cast<TMPEGEncodeJob_Source_Video_ImageArrangeType>(t))));
    FillCombo(ArrangeCombo, arranges);
    form->addRow("Image &positioning method:", ArrangeCombo);
    connect(ArrangeCombo, &QComboBox::currentIndexChanged, this, [this] {
        if (ctx_.Updating()) return;
        ctx_.SourceVideo().ImageArrange.ArrangeType =
            static_cast<TMPEGEncodeJob_Source_Video_ImageArrangeType>(
                SelectedValue(ArrangeCombo, ctx_.SourceVideo().ImageArrange.ArrangeType));
        // Unlike the other fields this handler calls RefreshAll, because Fill derives the size
        // spins' enabled state from ArrangeType.
        ctx_.RefreshAll();
    });
    ArrangeWidthSpin = new QSpinBox(this);
    ArrangeHeightSpin = new QSpinBox(this);
    auto* sizeRow = new QHBoxLayout;
    for (QSpinBox* spin : {ArrangeWidthSpin, ArrangeHeightSpin}) spin->setRange(0, kMaxArrangeSize);
    sizeRow->addWidget(ArrangeWidthSpin, 1);
    sizeRow->addWidget(new QLabel("x", this));
    sizeRow->addWidget(ArrangeHeightSpin, 1);
    form->addRow("Image size:", sizeRow);
    connect(ArrangeWidthSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.SourceVideo().ImageArrange.Width = v;
    });
    connect(ArrangeHeightSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.SourceVideo().ImageArrange.Height = v;
    });

    // One row for each entry of kFilterRows, in that order, so a row index maps straight to its
    // TFilterRow.
    FilterTable = new QTableWidget(kFilterRowCount, 2, this);
    FilterTable->setHorizontalHeaderLabels({"Filter", "Settings"});
    FilterTable->verticalHeader()->setVisible(false);
    FilterTable->horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    FilterTable->horizontalHeader()->setSectionResizeMode(kDialogColumn, QHeaderView::ResizeToContents);
    FilterTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FilterTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no edit triggers the name text cannot be edited. Only the check box can change, and it
    // reports through itemChanged.
    FilterTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int r = 0; r < kFilterRowCount; ++r) {
        const TFilterRow row = kFilterRows[r];
        auto* item = new QTableWidgetItem;
        // ItemIsUserCheckable makes the check box clickable. The check state and caption
        // themselves are set later by FillFilterRows.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setToolTip(Q(FilterRowDescription(row)));
        FilterTable->setItem(r, kNameColumn, item);
        if (FilterRowHasDialog(row)) {
            auto* button = new QPushButton("Settings...", FilterTable);
            button->setToolTip(Q(FilterRowDescription(row)));
            // The row is captured by value, so each button opens its own row's dialog.
            connect(button, &QPushButton::clicked, this, [this, row] { OpenFilterDialog(row); });
            FilterTable->setCellWidget(r, kDialogColumn, button);
        } else {
            // Rows without a dialog get an enabled, non-selectable empty item.
            auto* none = new QTableWidgetItem;
            none->setFlags(Qt::ItemIsEnabled);
            FilterTable->setItem(r, kDialogColumn, none);
        }
    }
    // Only name-column items map to a filter switch. Changes made while the job is being refilled
    // are ignored.
    connect(FilterTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (ctx_.Updating() || item->column() != kNameColumn) return;
        SwitchFilter(kFilterRows[item->row()], item->checkState() == Qt::Checked);
    });
    // A double-click on either column opens the row's dialog, but only for rows that have one.
    connect(FilterTable, &QTableWidget::cellDoubleClicked, this, [this](int r, int) {
        if (r >= 0 && r < kFilterRowCount && FilterRowHasDialog(kFilterRows[r]))
            OpenFilterDialog(kFilterRows[r]);
    });
    layout->addWidget(FilterTable, 1);
    layout->addWidget(new QLabel("Double-click on a filter name to bring up its settings screen.", this));
}

// Copies the job's source-video fields into the controls. Any value that a combo does not list
// leaves that combo at index -1, because findData returns -1.
void TAdvancedPage::Fill() {
    const TMPEGEncodeJob_Source_Video& v = ctx_.SourceVideo();
    SelectValue(SourceTypeCombo, v.InterlaceImage ? 1 : 0);
    SelectValue(FieldOrderCombo, v.TopFieldFirst ? kTopFieldFirstEntry : kBottomFieldFirstEntry);
    SelectValue(SourceAspectCombo, static_cast<int>(v.AspectRatio));
    SelectValue(ArrangeCombo, v.ImageArrange.ArrangeType);
    ArrangeWidthSpin->setValue(v.ImageArrange.Width);
    ArrangeHeightSpin->setValue(v.ImageArrange.Height);
    // Width and height are editable only for Center_ForceImageSize. Under any other arrange type
    // they are shown but disabled.
    const bool customSize =
        v.ImageArrange.ArrangeType == MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize;
    ArrangeWidthSpin->setEnabled(customSize);
    ArrangeHeightSpin->setEnabled(customSize);
    FillFilterRows();
}

void TAdvancedPage::FillFilterRows() {
    // Blocks the table's signals, so the setText and setCheckState calls below raise no
    // itemChanged and never reach SwitchFilter.
    const QSignalBlocker block(FilterTable);
    for (int r = 0; r < kFilterRowCount; ++r) {
        QTableWidgetItem* item = FilterTable->item(r, kNameColumn);
        // Captions and check states are read from the working copy, so they reflect the filters'
        // current settings.
        item->setText(Q(FilterRowCaption(ctx_.Copy, kFilterRows[r])));
        item->setCheckState(FilterRowEnabled(ctx_.Copy, kFilterRows[r]) ? Qt::Checked : Qt::Unchecked);
    }
    FilterTable->viewport()->update();
}

// SetFilterRowEnabled applies the filter-list rules to the copy, using the source frame rate (0
// when unknown). RefreshAll then lets the pages show the result.
void TAdvancedPage::SwitchFilter(TFilterRow row, bool on) {
    SetFilterRowEnabled(ctx_.Copy, row, on, ctx_.SourceFrameRate);
    ctx_.RefreshAll();
}

void TAdvancedPage::OpenFilterDialog(TFilterRow row) {
    if (!FilterRowHasDialog(row)) return;
    // AfterFilterDialog runs only when ExecFilterDialog reports OK. RefreshAll runs in either
    // case.
    if (ExecFilterDialog(this, DialogKindOf(row), ctx_.Copy))
        AfterFilterDialog(ctx_.Copy, row, ctx_.SourceFrameRate);
    ctx_.RefreshAll();
}

} // namespace larkeen::settingsui
