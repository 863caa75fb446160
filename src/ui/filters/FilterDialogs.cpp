#include "ui/filters/FilterDialogs.h"

#include <QMessageBox>

namespace larkeen {

bool ExecFilterDialog(QWidget* parent, TFilterDialogKind /*kind*/, TMPEGEncodeJob& /*job*/) {
    QMessageBox::information(parent, "Filter settings",
                             "This filter's settings dialog is not available in this version; set the "
                             "filter with \"larkeen-cli project set PROJECT.lkj KEY=VALUE\".");
    return false;
}

} // namespace larkeen
