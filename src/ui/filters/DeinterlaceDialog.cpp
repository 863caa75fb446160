/*
 * Builds the deinterlacing dialog: a combo of the deinterlace types and a read-only line about the
 * source's field order. Choosing a type writes it straight into the edited copy and schedules a
 * preview.
 */
#include "ui/filters/DeinterlaceDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

namespace larkeen {

TDeinterlaceDialog::TDeinterlaceDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts)
    : TFilterDialog(parent, job, TFilterSettingsKind::Deinterlace, "Deinterlacing", prompts) {
    auto* form = new QFormLayout;
    type_ = new QComboBox(this);
    type_->setObjectName("deinterlaceType");
    for (int t = 0; t < kVideoFilter_DeinterlaceTypeCount; ++t)
        type_->addItem(QString::fromUtf8(DisplayText(static_cast<TVideoFilter_DeinterlaceType>(t)).data()));
    // A stored type outside the list shows as the first entry. It is written back only when the
    // user changes the selection.
    type_->setCurrentIndex(Video().Deinterlace < kVideoFilter_DeinterlaceTypeCount ? Video().Deinterlace : 0);
    form->addRow("&Deinterlace method:", type_);
    form->addRow(new QLabel(Video().TopFieldFirst ? "Field order: even field first (top field first)"
                                                  : "Field order: odd field first (bottom field first)",
                            this));
    Settings()->addLayout(form);
    // Combo indices equal type values because the list is filled in enum order.
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        Video().Deinterlace = static_cast<TVideoFilter_DeinterlaceType>(index);
        SettingsChanged();
    });
}

} // namespace larkeen
