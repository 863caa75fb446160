// "Bitrate control": the values of every rate-control mode, one page each,
// opened at the page of the mode chosen.
#pragma once

#include <QDialog>

#include "app/config/MPEGVideoConfig.h"
#include "ui/settings/ConfigWidgets.h"

class QCheckBox;
class QDoubleSpinBox;
class QTabWidget;

namespace larkeen {

class TBitRateControlForm : public QDialog {
    Q_OBJECT
public:
    // unit: the bit-rate unit of the entries (1 or 1000).
    TBitRateControlForm(QWidget* parent, const TMPEGVideoConfig& video, int unit);
    // Writes the entries into video.
    void Store(TMPEGVideoConfig& video) const;

    QTabWidget* Tabs() const { return tabs_; }
    settingsui::TBitRateEdit *CBRBitRate, *VBRAverage, *VBRMaximum, *VBRMinimum, *MVBRMaximum, *AVBRMaximum,
        *AVBRMinimum, *CQMaximum;
    QDoubleSpinBox *MVBRQualityP, *MVBRQualityB, *AVBRQuality, *CQQuality, *CQQualityP, *CQQualityB;
    QCheckBox* AVBRPadding;

private:
    QTabWidget* tabs_;
    TMPEGVideoConfig original_;
};

} // namespace larkeen
