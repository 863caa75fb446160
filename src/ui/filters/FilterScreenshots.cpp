// The filter dialogs for larkeen-screenshots, each on a copy of the
// project with a real frame of its source in the preview and a setting that
// shows the filter at work.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <cstdio>
#include <functional>

#include "ui/MainForm.h"
#include "ui/ScreenshotSets.h"
#include "ui/filters/FilterControls.h"
#include "ui/filters/FilterDialogFactory.h"

namespace larkeen {

namespace {

// Sets a TValueSlider, found by object name, through its spin box. A slider that is not found is
// skipped silently, so a renamed control leaves the shot at its default value.
void Slider(QWidget& d, const char* name, int value) {
    if (auto* s = d.findChild<TValueSlider*>(name)) s->SpinBox()->setValue(value);
}

// One screenshot: the output file, the dialog kind, and the control changes made after the dialog
// is shown and before its preview is awaited.
struct TShot {
    const char* File;
    TFilterDialogKind Kind;
    std::function<void(TFilterDialog&)> Set;
};

} // namespace

// Returns true only when every built dialog was saved. A failing shot sets false, but the
// remaining shots still run.
bool ShootFilterDialogs(const QString& folder, TMainForm& form) {
    const TShot shots[] = {
        {"filter-crop.png", TFilterDialogKind::Crop,
         [](TFilterDialog& d) {
             if (auto* s = d.findChild<QSpinBox*>("left")) s->setValue(32);
             if (auto* s = d.findChild<QSpinBox*>("right")) s->setValue(32);
             if (auto* s = d.findChild<QSpinBox*>("top")) s->setValue(16);
             if (auto* c = d.findChild<QCheckBox*>("topMask")) c->setChecked(true);
         }},
        {"filter-deinterlace.png", TFilterDialogKind::Deinterlace,
         [](TFilterDialog& d) {
             // The combo's index is taken as the VideoFilter_Deinterlace value, so its items must
             // follow that enumeration's order.
             if (auto* c = d.findChild<QComboBox*>("deinterlaceType"))
                 c->setCurrentIndex(VideoFilter_Deinterlace_Double);
         }},
        {"filter-noise.png", TFilterDialogKind::NoiseReduction,
         [](TFilterDialog& d) { Slider(d, "spatial", 80); }},
        {"filter-ghost.png", TFilterDialogKind::GhostReduction,
         [](TFilterDialog& d) {
             Slider(d, "position", 12);
             Slider(d, "intensity", 64);
         }},
        {"filter-edge.png", TFilterDialogKind::EdgeEnhancement,
         [](TFilterDialog& d) {
             Slider(d, "horizontal", 100);
             Slider(d, "vertical", 100);
         }},
        {"filter-color.png", TFilterDialogKind::BasicColorCorrection,
         [](TFilterDialog& d) {
             Slider(d, "brightness", 40);
             Slider(d, "contrast", 60);
             if (auto* c = d.findChild<QCheckBox*>("showHistogram")) c->setChecked(true);
         }},
        {"filter-custom-color.png", TFilterDialogKind::CustomColorCorrection,
         [](TFilterDialog& d) {
             if (auto* c = d.findChild<QComboBox*>("mode")) c->setCurrentIndex(1);
             // As with deinterlace, the combo index is taken as the colour-correction method
             // value.
             if (auto* c = d.findChild<QComboBox*>("filter"))
                 c->setCurrentIndex(VideoFilter_ColorCorrection_Method_Hue);
             Slider(d, "param1", 200);
         }},
        {"filter-source-range.png", TFilterDialogKind::SourceRange,
         [](TFilterDialog& d) {
             if (auto* s = d.findChild<QDoubleSpinBox*>("startTime")) s->setValue(0.1);
             if (auto* s = d.findChild<QDoubleSpinBox*>("endTime")) s->setValue(0.5);
         }},
        {"filter-audio-effects.png", TFilterDialogKind::AudioEffects,
         [](TFilterDialog& d) {
             if (auto* c = d.findChild<QCheckBox*>("fadeInOn")) c->setChecked(true);
             if (auto* c = d.findChild<QCheckBox*>("fadeOutOn")) c->setChecked(true);
         }},
        {"filter-inverse-telecine.png", TFilterDialogKind::InverseTelecine,
         [](TFilterDialog& d) { d.SetPosition(5); }},
        {"filter-forced-pictures.png", TFilterDialogKind::ForcedPictureTypes, [](TFilterDialog&) {}},
    };
    bool ok = true;
    for (const TShot& shot : shots) {
        // Each shot gets a fresh job copied from the project, so settings a dialog writes cannot
        // reach the project or the next shot.
        TMPEGEncodeJob job;
        job.Assign(form.Project());
        try {
            // No prompts are passed, so the dialog gets null prompts.
            auto dialog = MakeFilterDialog(&form, shot.Kind, job);
            // A kind the factory returns null for is skipped without counting as a failure.
            if (!dialog) continue;
            dialog->show();
            // The settings are changed after show and before WaitForPreview, in that order.
            shot.Set(*dialog);
            dialog->WaitForPreview();
            // Using &= keeps ok false once any save has failed.
            ok &= SaveScreenshot(*dialog, folder + shot.File);
            dialog->close();
        } catch (const std::exception& e) {
            // Errors are reported on stderr with the shot's file name, and the loop goes on to the
            // next shot.
            std::fprintf(stderr, "larkeen-screenshots: %s: %s\n", shot.File, e.what());
            ok = false;
        }
    }
    return ok;
}

} // namespace larkeen
