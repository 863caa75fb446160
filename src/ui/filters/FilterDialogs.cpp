/*
 * Builds a filter's settings dialog from its kind and runs it modally. MakeFilterDialog maps each
 * kind to its dialog class and hands the parent, the job and the prompts on unchanged.
 * ExecFilterDialog wraps it with a local prompts object that reports errors raised while the
 * dialog is built. Only the factory call sits inside the try, because the dialog's constructor is
 * what may raise; exec runs after it.
 */
#include "ui/filters/FilterDialogs.h"

#include "ui/UiPrompts.h"
#include "ui/filters/AudioEffectsDialog.h"
#include "ui/filters/ColorCorrectionDialogs.h"
#include "ui/filters/CropDialog.h"
#include "ui/filters/DeinterlaceDialog.h"
#include "ui/filters/EdgeEnhancementDialog.h"
#include "ui/filters/FilterDialogFactory.h"
#include "ui/filters/ForcedPictureDialog.h"
#include "ui/filters/GhostReductionDialog.h"
#include "ui/filters/NoiseReductionDialog.h"
#include "ui/filters/SourceRangeDialog.h"
#include "ui/filters/TelecineEditorDialog.h"

namespace larkeen {

std::unique_ptr<TFilterDialog> MakeFilterDialog(QWidget* parent, TFilterDialogKind kind, TMPEGEncodeJob& job,
                                                TUiPrompts* prompts) {
    // Each case constructs its dialog directly; a value matched by none of the cases falls through
    // to the null return.
    switch (kind) {
    case TFilterDialogKind::Crop:
        return std::make_unique<TCropDialog>(parent, job, prompts);
    case TFilterDialogKind::Deinterlace:
        return std::make_unique<TDeinterlaceDialog>(parent, job, prompts);
    case TFilterDialogKind::NoiseReduction:
        return std::make_unique<TNoiseReductionDialog>(parent, job, prompts);
    case TFilterDialogKind::GhostReduction:
        return std::make_unique<TGhostReductionDialog>(parent, job, prompts);
    case TFilterDialogKind::EdgeEnhancement:
        return std::make_unique<TEdgeEnhancementDialog>(parent, job, prompts);
    case TFilterDialogKind::BasicColorCorrection:
        return std::make_unique<TBasicColorDialog>(parent, job, prompts);
    case TFilterDialogKind::CustomColorCorrection:
        return std::make_unique<TCustomColorDialog>(parent, job, prompts);
    case TFilterDialogKind::SourceRange:
        return std::make_unique<TSourceRangeDialog>(parent, job, prompts);
    case TFilterDialogKind::AudioEffects:
        return std::make_unique<TAudioEffectsDialog>(parent, job, prompts);
    case TFilterDialogKind::ForcedPictureTypes:
        return std::make_unique<TForcedPictureDialog>(parent, job, prompts);
    case TFilterDialogKind::InverseTelecine:
        return std::make_unique<TTelecineEditorDialog>(parent, job, prompts);
    }
    // An unmatched kind yields null, which ExecFilterDialog turns into false and the screenshot
    // loop skips.
    return nullptr;
}

bool ExecFilterDialog(QWidget* parent, TFilterDialogKind kind, TMPEGEncodeJob& job) {
    // The prompts live on this frame for the whole exec, so the pointer the dialog keeps to them
    // stays valid while it runs.
    TUiPrompts prompts;
    std::unique_ptr<TFilterDialog> dialog;
    try {
        dialog = MakeFilterDialog(parent, kind, job, &prompts);
    } catch (const std::exception& e) {
        prompts.ShowError(parent, QString::fromStdString(e.what()));
        return false;
    }
    if (!dialog) return false;
    // Only Accepted counts as OK; Cancel or closing the window gives false.
    return dialog->exec() == QDialog::Accepted;
}

} // namespace larkeen
