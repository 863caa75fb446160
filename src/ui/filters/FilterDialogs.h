// The filters' own settings dialogs, opened from the filter list of the MPEG
// settings dialog (and the forced-picture dialog from its GOP page).
#pragma once

#include "app/job/FilterSettings.h"

class QWidget;

namespace larkeen {

// The dialogs are those of the filter rules, in the same order.
using TFilterDialogKind = TFilterSettingsKind;

// Runs the dialog modally over the job's first source. On OK the dialog has
// written its settings into the job (and switched its filter on) and this
// returns true; on Cancel the job is unchanged and this returns false.
bool ExecFilterDialog(QWidget* parent, TFilterDialogKind kind, TMPEGEncodeJob& job);

} // namespace larkeen
