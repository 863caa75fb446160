// The "Quantizer matrices" page: the intra and non-intra grids with the
// user's matrix templates, and the coding switches beside them.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/config/SettingsDialogRules.h"
#include "platform/StrUtils.h"
#include "ui/settings/ConfigPages.h"

namespace larkeen::settingsui {

namespace {

// Matrices are 8 by 8, stored row by row in a flat array: cell (r, c) is at index r*8+c, so row 2,
// column 3 is at index 19.
constexpr int kMatrixSide = 8;
// The range of the two softening spin boxes.
constexpr int kMaxSoftening = 100;
// Column width in pixels; each row takes the font height plus 6.
constexpr int kCellWidth = 30;

// Creates one item for every cell up front, because GridMatrix and ShowMatrix call item(r, c) and
// use the result directly. Headers and scroll bars are off, and the widget is fixed at exactly
// eight cells each way plus its frame.
QTableWidget* MakeGrid(QWidget* parent) {
    auto* grid = new QTableWidget(kMatrixSide, kMatrixSide, parent);
    grid->horizontalHeader()->setVisible(false);
    grid->verticalHeader()->setVisible(false);
    grid->horizontalHeader()->setMinimumSectionSize(kCellWidth);
    grid->horizontalHeader()->setDefaultSectionSize(kCellWidth);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int r = 0; r < kMatrixSide; ++r)
        for (int c = 0; c < kMatrixSide; ++c) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(Qt::AlignCenter);
            grid->setItem(r, c, item);
        }
    // For example, with a frame width of 1 the grid is 8*30+2 = 242 pixels wide.
    const int width = kMatrixSide * kCellWidth + 2 * grid->frameWidth();
    const int height = kMatrixSide * grid->verticalHeader()->defaultSectionSize() + 2 * grid->frameWidth();
    grid->setFixedSize(width, height);
    return grid;
}

} // namespace

TQuantizerPage::TQuantizerPage(TConfigDialogContext& context, QWidget* parent)
    : TConfigPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* grids = new QHBoxLayout;
    auto* intraBox = new QGroupBox("Intra", this);
    auto* nonIntraBox = new QGroupBox("Non-intra", this);
    IntraGrid = MakeGrid(intraBox);
    NonIntraGrid = MakeGrid(nonIntraBox);
    (new QVBoxLayout(intraBox))->addWidget(IntraGrid);
    (new QVBoxLayout(nonIntraBox))->addWidget(NonIntraGrid);
    grids->addWidget(intraBox);
    grids->addWidget(nonIntraBox);
    grids->addStretch();
    layout->addLayout(grids);

    auto* templates = new QHBoxLayout;
    TemplateCombo = new QComboBox(this);
    SaveButton = new QPushButton("Save", this);
    DeleteButton = new QPushButton("Delete", this);
    templates->addWidget(new QLabel("Template:", this));
    templates->addWidget(TemplateCombo, 1);
    templates->addWidget(SaveButton);
    templates->addWidget(DeleteButton);
    layout->addLayout(templates);

    FloatDCTBox = new QCheckBox("Use floating point DCT", this);
    NoHalfPelBox = new QCheckBox("Do not perform half-pel motion search in still scenes", this);
    SoftenBox = new QCheckBox("Soften block noise", this);
    SoftenIntraSpin = new QSpinBox(this);
    SoftenNonIntraSpin = new QSpinBox(this);
    for (QSpinBox* spin : {SoftenIntraSpin, SoftenNonIntraSpin}) spin->setRange(0, kMaxSoftening);
    BasicYCbCrBox = new QCheckBox("Output YUV data as Basic YCbCr instead of CCIR601", this);
    layout->addWidget(FloatDCTBox);
    layout->addWidget(NoHalfPelBox);
    auto* soften = new QHBoxLayout;
    soften->addWidget(SoftenBox);
    soften->addWidget(new QLabel("Intra blocks:", this));
    soften->addWidget(SoftenIntraSpin);
    soften->addWidget(new QLabel("Non-intra blocks:", this));
    soften->addWidget(SoftenNonIntraSpin);
    soften->addStretch();
    layout->addLayout(soften);
    layout->addWidget(BasicYCbCrBox);
    layout->addStretch();

    // An edit in either grid reselects the matching template. filling_ suppresses this while
    // ShowMatrix writes its 64 cells, each of which emits itemChanged.
    for (QTableWidget* grid : {IntraGrid, NonIntraGrid})
        connect(grid, &QTableWidget::itemChanged, this, [this] {
            if (!filling_) SelectMatchingTemplate();
        });
    // activated is emitted only for a choice made by the user, not for the setCurrentIndex calls
    // in SelectMatchingTemplate.
    connect(TemplateCombo, &QComboBox::activated, this, [this](int index) { ChooseTemplate(index); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { SaveTemplate(); });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { DeleteTemplate(); });

    connect(FloatDCTBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!ctx_.Updating()) ctx_.Video().UseFloatDCT = on;
    });
    connect(NoHalfPelBox, &QCheckBox::toggled, this, [this](bool on) {
        // The box shows the inverse of the stored flag: checked means half-pel search is not
        // always done.
        if (!ctx_.Updating()) ctx_.Video().MotionSearch_AlwaysHalfPel = !on;
    });
    connect(SoftenBox, &QCheckBox::toggled, this, [this](bool on) {
        if (ctx_.Updating()) return;
        ctx_.Video().QuantizeMode = on;
        // The softening amounts can be edited only while softening is on; Fill applies the same
        // rule.
        SoftenIntraSpin->setEnabled(on);
        SoftenNonIntraSpin->setEnabled(on);
    });
    connect(SoftenIntraSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.Video().QuantizeModeVal_Intra = v;
    });
    connect(SoftenNonIntraSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!ctx_.Updating()) ctx_.Video().QuantizeModeVal_NonIntra = v;
    });
    connect(BasicYCbCrBox, &QCheckBox::toggled, this, [this](bool on) {
        if (!ctx_.Updating()) ctx_.Video().YUVBasicYCbCr = on;
    });
}

void TQuantizerPage::Fill() {
    const TMPEGVideoConfig& v = ctx_.Video();
    // The grids are written before FillTemplates, so SelectMatchingTemplate compares the matrices
    // just shown.
    ShowMatrix(IntraGrid, v.QuantizeMatrix_Intra);
    ShowMatrix(NonIntraGrid, v.QuantizeMatrix_NonIntra);
    IntraGrid->setEnabled(!v.QuantizeMatrix_Intra_ReadOnly);
    NonIntraGrid->setEnabled(!v.QuantizeMatrix_NonIntra_ReadOnly);
    // The template combo is disabled when either matrix is read-only.
    const bool locked = v.QuantizeMatrix_Intra_ReadOnly || v.QuantizeMatrix_NonIntra_ReadOnly;
    TemplateCombo->setEnabled(!locked);
    FillTemplates();

    FloatDCTBox->setChecked(v.UseFloatDCT);
    NoHalfPelBox->setChecked(!v.MotionSearch_AlwaysHalfPel);
    SoftenBox->setChecked(v.QuantizeMode);
    SoftenIntraSpin->setValue(v.QuantizeModeVal_Intra);
    SoftenNonIntraSpin->setValue(v.QuantizeModeVal_NonIntra);
    SoftenIntraSpin->setEnabled(v.QuantizeMode);
    SoftenNonIntraSpin->setEnabled(v.QuantizeMode);
    BasicYCbCrBox->setChecked(v.YUVBasicYCbCr);
}

// Only the matrices are stored here, because every other control writes to the config as it
// changes; a read-only matrix keeps its configured value.
void TQuantizerPage::Store() {
    TMPEGVideoConfig& v = ctx_.Video();
    if (!v.QuantizeMatrix_Intra_ReadOnly) v.QuantizeMatrix_Intra = GridMatrix(IntraGrid);
    if (!v.QuantizeMatrix_NonIntra_ReadOnly) v.QuantizeMatrix_NonIntra = GridMatrix(NonIntraGrid);
}

TQuantizeMatrix TQuantizerPage::GridMatrix(const QTableWidget* grid) const {
    TQuantizeMatrix m{};
    for (int r = 0; r < kMatrixSide; ++r)
        for (int c = 0; c < kMatrixSide; ++c)
            m[r * kMatrixSide + c] = MatrixCellValue(grid->item(r, c)->text().toStdString());
    return m;
}

void TQuantizerPage::ShowMatrix(QTableWidget* grid, const TQuantizeMatrix& matrix) {
    // While filling_ is set, the itemChanged handler does not run SelectMatchingTemplate for each
    // cell written.
    filling_ = true;
    for (int r = 0; r < kMatrixSide; ++r)
        for (int c = 0; c < kMatrixSide; ++c)
            grid->item(r, c)->setText(QString::number(matrix[r * kMatrixSide + c]));
    filling_ = false;
}

void TQuantizerPage::FillTemplates() {
    TComboEntries entries;
    const auto& list = ctx_.Settings->MatrixTemplates;
    // Each entry's value is its index in the settings' template list, so combo index and list
    // index stay equal.
    for (size_t i = 0; i < list.size(); ++i) entries.emplace_back(static_cast<int>(i), Q(list[i].Name));
    FillCombo(TemplateCombo, entries);
    SelectMatchingTemplate();
}

void TQuantizerPage::SelectMatchingTemplate() {
    const TQuantizeMatrix intra = GridMatrix(IntraGrid), nonIntra = GridMatrix(NonIntraGrid);
    const auto& list = ctx_.Settings->MatrixTemplates;
    int match = -1;
    // The first template whose two matrices both equal the grids wins. With no match the index
    // stays -1 and the combo shows no selection.
    for (size_t i = 0; i < list.size() && match < 0; ++i)
        if (list[i].Intra == intra && list[i].NonIntra == nonIntra) match = static_cast<int>(i);
    // The blocker keeps the index change from emitting the combo's signals while the selection
    // follows the grids.
    const QSignalBlocker block(TemplateCombo);
    TemplateCombo->setCurrentIndex(match);
}

void TQuantizerPage::ChooseTemplate(int index) {
    const auto& list = ctx_.Settings->MatrixTemplates;
    // Returns at once for -1 or for an index beyond the end of the template list.
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    TMPEGVideoConfig& v = ctx_.Video();
    if (!v.QuantizeMatrix_Intra_ReadOnly) v.QuantizeMatrix_Intra = list[index].Intra;
    if (!v.QuantizeMatrix_NonIntra_ReadOnly) v.QuantizeMatrix_NonIntra = list[index].NonIntra;
    // The grids are redrawn from the config, so a read-only matrix keeps showing its old value,
    // and the combo then selects a template only if both matrices match it.
    ShowMatrix(IntraGrid, v.QuantizeMatrix_Intra);
    ShowMatrix(NonIntraGrid, v.QuantizeMatrix_NonIntra);
    SelectMatchingTemplate();
}

void TQuantizerPage::SaveTemplate() {
    // Cancel or a blank name does nothing, and the name is stored trimmed. Names are not compared,
    // so saving under an existing name appends a second entry.
    const std::optional<QString> name = ctx_.Prompts->AskText(this, "Save template", "Template name", "", {});
    if (!name || name->trimmed().isEmpty()) return;
    TQuantizeMatrixTemplate t;
    t.Name = name->trimmed().toStdString();
    t.Intra = GridMatrix(IntraGrid);
    t.NonIntra = GridMatrix(NonIntraGrid);
    // The settings list changes at once, whether or not the dialog is later cancelled, and
    // FillTemplates then reselects the new entry because it matches the grids.
    ctx_.Settings->MatrixTemplates.push_back(t);
    FillTemplates();
}

void TQuantizerPage::DeleteTemplate() {
    auto& list = ctx_.Settings->MatrixTemplates;
    const int index = TemplateCombo->currentIndex();
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    // The name is copied for the messages before the entry can be erased.
    const std::string name = list[index].Name;
    // A read-only template is never erased; the user gets only an error message.
    if (list[index].ReadOnly) {
        ctx_.Prompts->ShowError(this, Q(Format("Unable to delete template '%s'", name.c_str())));
        return;
    }
    if (!ctx_.Prompts->AskOkCancel(this, "Delete template", Q(Format("Delete template '%s'?", name.c_str()))))
        return;
    // FillTemplates rebuilds the entries so that combo indices again match the shortened list.
    list.erase(list.begin() + index);
    FillTemplates();
}

} // namespace larkeen::settingsui
