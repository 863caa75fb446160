// Makes the settings dialog of one filter kind without running it (the entry
// point, the tests and the screenshots share it).
#pragma once

#include <memory>

#include "ui/filters/FilterDialog.h"
#include "ui/filters/FilterDialogs.h"

namespace larkeen {

// Raises the errors of opening the sources the dialog needs (the source
// range dialog: "The audio source is unavailable").
std::unique_ptr<TFilterDialog> MakeFilterDialog(QWidget* parent, TFilterDialogKind kind, TMPEGEncodeJob& job,
                                                TUiPrompts* prompts = nullptr);

} // namespace larkeen
