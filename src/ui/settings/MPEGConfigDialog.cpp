#include "ui/settings/MPEGConfigDialog.h"

#include <QMessageBox>

namespace larkeen {

bool ExecMPEGConfigDialog(QWidget* parent, TMPEGEncodeJob& /*job*/, TEnvironmentSettings& /*settings*/,
                          bool* streamTypeChanged) {
    if (streamTypeChanged) *streamTypeChanged = false;
    QMessageBox::information(parent, "MPEG Configuration",
                             "The MPEG settings dialog is not available in this version; change settings "
                             "with \"larkeen-cli project set PROJECT.lkj KEY=VALUE\".");
    return false;
}

} // namespace larkeen
