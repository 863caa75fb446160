// The pages of the MPEG settings dialog. Each fills its controls from the
// dialog's working copy of the job and writes every edit straight back into
// it (not while the dialog refills its controls); what is read only on "OK"
// (the matrices, the audio bit rate, the comment) is written by Store.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/config/ConfigTemplates.h"
#include "app/driver/EnvironmentSettings.h"
#include "app/job/FilterListRules.h"
#include "app/job/MPEGEncodeJob.h"
#include "ui/UiPrompts.h"
#include "ui/settings/ConfigWidgets.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTableWidget;

namespace larkeen::settingsui {

// What the pages share.
struct TConfigDialogContext {
    TMPEGEncodeJob Copy;
    TEnvironmentSettings* Settings = nullptr;
    TUiPrompts* Prompts = nullptr;
    std::vector<TConfigTemplate> Templates;
    double SourceFrameRate = 0; // of the video source; 0 when unknown
    int UpdateBlock = 0;        // while above 0 the controls are being filled
    std::function<void()> RefreshAll;

    bool Updating() const { return UpdateBlock > 0; }
    int BitRateUnit() const { return Settings ? Settings->MPEGVideoBitRateEditStep : 1000; }
    TMPEGVideoConfig& Video() { return Copy.MPEG.Video; }
    TMPEGAudioConfig& Audio() { return Copy.MPEG.Audio; }
    TMPEGSystemConfig& System() { return Copy.MPEG.System; }
    TMPEGEncodeJob_Source_Video& SourceVideo() { return Copy.Source().Video; }
};

class TConfigPage : public QWidget {
public:
    TConfigPage(TConfigDialogContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {}
    // Called while the context's update block is raised.
    virtual void Fill() = 0;
    virtual void Store() {}

protected:
    TConfigDialogContext& ctx_;
};

class TVideoPage : public TConfigPage {
public:
    TVideoPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;

    QComboBox *TemplateCombo, *AspectCombo, *FrameRateCombo, *RateControlCombo, *ProfileCombo,
        *VideoFormatCombo, *YUVCombo, *DCCombo, *MotionCombo, *RateModelCombo;
    QRadioButton *MPEG1Radio, *MPEG2Radio;
    QSpinBox *WidthSpin, *HeightSpin;
    QPushButton *FrameRateButton, *RateControlButton;
    TBitRateEdit* BitRateEdit;
    TVBVSpinBox* VBVSpin;
    QCheckBox *InterlaceBox, *PulldownBox;

private:
    void ChooseTemplate(int index);
    void EditFrameRate();
    void EditRateControl();
    void FillProfileDependents();
};

class TAdvancedPage : public TConfigPage {
public:
    TAdvancedPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;

    QComboBox *SourceTypeCombo, *FieldOrderCombo, *SourceAspectCombo, *ArrangeCombo;
    QSpinBox *ArrangeWidthSpin, *ArrangeHeightSpin;
    QTableWidget* FilterTable;

    // The row's switch as a click would set it, then the rules and a refresh.
    void SwitchFilter(TFilterRow row, bool on);
    // The row's settings dialog; after OK the rules apply and the rows refresh.
    void OpenFilterDialog(TFilterRow row);

private:
    void FillFilterRows();
};

class TGOPPage : public TConfigPage {
public:
    TGOPPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;

    QLineEdit* PreviewEdit;
    QSpinBox *ISpin, *PSpin, *BSpin, *SeqHeaderSpin;
    QCheckBox *ForEditBox, *DetectScenesBox, *ForceTypesBox;
    QPushButton *IOnlyButton, *IPOnlyButton, *DefaultButton, *ConfigureButton;

private:
    void SetCounts(int i, int p, int b);
    void UpdatePreview();
};

class TQuantizerPage : public TConfigPage {
public:
    TQuantizerPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;
    void Store() override;

    QTableWidget *IntraGrid, *NonIntraGrid;
    QComboBox* TemplateCombo;
    QPushButton *SaveButton, *DeleteButton;
    QCheckBox *FloatDCTBox, *NoHalfPelBox, *SoftenBox, *BasicYCbCrBox;
    QSpinBox *SoftenIntraSpin, *SoftenNonIntraSpin;

    // The matrices as the grids show them (cells clamped, unreadable ones 16).
    TQuantizeMatrix GridMatrix(const QTableWidget* grid) const;

private:
    void FillTemplates();
    void ShowMatrix(QTableWidget* grid, const TQuantizeMatrix& matrix);
    void ChooseTemplate(int index);
    void SelectMatchingTemplate();
    void SaveTemplate();
    void DeleteTemplate();
    bool filling_ = false;
};

class TAudioPage : public TConfigPage {
public:
    TAudioPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;
    void Store() override;

    QComboBox *StreamTypeCombo, *FrequencyCombo, *ChannelCombo, *BitRateCombo, *EmphasisCombo;
    QCheckBox *CRCBox, *OriginalBox, *CopyrightBox, *PrivateBox;

private:
    void FillBitRates(int previousKbps);
};

class TSystemPage : public TConfigPage {
public:
    TSystemPage(TConfigDialogContext& context, QWidget* parent);
    void Fill() override;
    void Store() override;

    QComboBox* StreamTypeCombo;
    QCheckBox* CommentBox;
    QLineEdit* CommentEdit;
};

} // namespace larkeen::settingsui
