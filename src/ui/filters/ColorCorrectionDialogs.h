// The two colour-correction dialogs. "Simple color correction": brightness,
// contrast, gamma, red and blue, -255..255 each. "Custom color correction":
// a list of steps, each a colour space and a method with up to five
// parameters. Both can show the histogram of the corrected picture.
#pragma once

#include <array>

#include "ui/filters/FilterDialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace larkeen {

class THistogramWidget;
class TValueSlider;

class TColorDialogBase : public TFilterDialog {
    Q_OBJECT
public:
    using TFilterDialog::TFilterDialog;
    THistogramWidget* Histogram() const { return histogram_; }

protected:
    // "Show histogram" and the histogram under the settings.
    void AddHistogram();
    void PreviewShown(const TPreviewPictures& pictures) override;

private:
    QCheckBox* show_ = nullptr;
    THistogramWidget* histogram_ = nullptr;
};

class TBasicColorDialog : public TColorDialogBase {
    Q_OBJECT
public:
    TBasicColorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);
    void RestoreDefaults();

private:
    void Changed();
    std::array<TValueSlider*, 5> values_{};
};

class TCustomColorDialog : public TColorDialogBase {
    Q_OBJECT
public:
    TCustomColorDialog(QWidget* parent, TMPEGEncodeJob& job, TUiPrompts* prompts = nullptr);

    int Selected() const;
    void Select(int index);
    void AddStep();
    void DeleteStep();
    // Moves the selected step one place up (-1) or down (+1).
    void MoveStep(int by);
    void RestoreDefaults();

private:
    void FillList();
    void ShowSelected();
    void SpaceChanged(int index);
    void MethodChanged(int index);
    void ParamChanged(int index, int value);

    QListWidget* list_;
    QComboBox* space_;
    QComboBox* method_;
    std::array<TValueSlider*, 5> params_{};
    QCheckBox* synchronize_;
    QPushButton* delete_;
    bool filling_ = false;
};

} // namespace larkeen
