// "Global settings": folders, DV decoding, the bit-rate unit and the external
// audio encoders, processor use and prefetch, the end-of-encode sound and the
// reader plugins. It edits a copy: OK checks and takes it, Cancel leaves the
// settings (and the plugins' order and switches) as they were.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "app/driver/EnvironmentSettings.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace larkeen {

class TUiPrompts;
class TMainForm;

class TOptionForm : public QDialog {
    Q_OBJECT
public:
    TOptionForm(TEnvironmentSettings& settings, TUiPrompts& prompts, QWidget* parent = nullptr);
    ~TOptionForm() override;

    void accept() override;
    void reject() override;

    // For tests and pictures.
    QTabWidget* Pages() const { return pages_; }
    QLineEdit* OutputFolderEdit() const { return outputFolder_; }
    QLineEdit* TempFolderEdit() const { return tempFolder_; }
    QCheckBox* BitsPerSecondBox() const { return bitsPerSecond_; }
    QCheckBox* MultithreadBox() const { return multithread_; }
    QCheckBox* PrefetchBox() const { return prefetch_; }
    QSpinBox* PrefetchSizeSpin() const { return prefetchSize_; }
    QCheckBox* EncodeFinishBox() const { return finishSound_; }
    QTreeWidget* PluginList() const { return plugins_; }
    // Priority +1 or -1 of the plugin in that row; the list is re-sorted.
    void ChangePluginPriority(int row, int delta);

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildMPEGPage();
    QWidget* BuildCPUPage();
    QWidget* BuildSoundPage();
    QWidget* BuildPluginPage();
    void ShowCPURequests();
    void UpdateEnables();
    void FillPluginRows();
    void ReadControls(TEnvironmentSettings& s) const;

    TEnvironmentSettings& settings_;
    TUiPrompts& prompts_;
    uint32_t cpuRequests_ = 0;
    uint32_t cpuAvailable_ = 0;
    // The plugins' own settings when the dialog opened, restored unless OK.
    std::vector<TPluginSetting> pluginsBefore_;
    bool taken_ = false;

    QTabWidget* pages_;
    QLineEdit *outputFolder_, *tempFolder_;
    QCheckBox *dv411_, *dvYUV_;
    QCheckBox* bitsPerSecond_;
    QCheckBox *useLayer2_, *useLayer3_;
    QLineEdit *layer2File_, *layer3File_;
    QPushButton *layer2Browse_, *layer3Browse_;
    std::vector<std::pair<QCheckBox*, uint32_t>> cpuBoxes_;
    QCheckBox* multithread_;
    QCheckBox *videoPipeline_, *analyzePipeline_, *prefetch_, *memoryCheck_;
    QSpinBox* prefetchSize_;
    QCheckBox* finishSound_;
    QLineEdit* soundFile_;
    QTreeWidget* plugins_;
};

// Opens the dialog over the main window's settings without blocking the
// event loop; OK hands the processor and plugin settings to the process.
void ShowOptionDialog(TMainForm& form);

} // namespace larkeen
