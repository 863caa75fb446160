/*
 * Carries out every prompt with stock Qt dialogs: message boxes for errors, information and
 * questions, and QFileDialog for open and save, built by MakeDialog from a TFileDialogRequest. It
 * also covers QInputDialog for text, the AVI save dialog, the shutdown countdown form, the beep,
 * URL opening and the shutdown command.
 */
#include "ui/UiPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <cstdlib>

#include "app/driver/Version.h"
#include "platform/StrUtils.h"
#include "ui/AVISaveDialog.h"
#include "ui/ShutdownForm.h"

namespace larkeen {

namespace {

// The program's own version, the one every encoded stream names.
const QString kAboutVersionText = QString("ver ") + kLarkeenVersion;

QFileDialog* MakeDialog(QWidget* parent, const TFileDialogRequest& r, QFileDialog::AcceptMode mode) {
    // The dialog is created on the heap and deleted by the caller's unique_ptr. WA_DeleteOnClose
    // is turned off so that closing it does not delete it a second time.
    auto* dialog = new QFileDialog(parent, r.Caption, r.Directory);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(mode);
    dialog->setNameFilters(r.Filters);
    // Index 0 is left alone, since the first filter is the one Qt shows anyway. Indices outside
    // the list are ignored.
    if (r.SelectedFilter > 0 && r.SelectedFilter < r.Filters.size())
        dialog->selectNameFilter(r.Filters[r.SelectedFilter]);
    if (!r.DefaultSuffix.isEmpty()) dialog->setDefaultSuffix(r.DefaultSuffix);
    if (!r.FileName.isEmpty()) dialog->selectFile(r.FileName);
    return dialog;
}

} // namespace

void TUiPrompts::ShowError(QWidget* parent, const QString& text) {
    // The caption is always kApplicationTitle, not one chosen by the caller.
    QMessageBox::critical(parent, kApplicationTitle,
                          QString::fromStdString(WithFullStop(text.toStdString())));
}

void TUiPrompts::ShowInformation(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::information(parent, caption, text);
}

bool TUiPrompts::AskOkCancel(QWidget* parent, const QString& caption, const QString& text) {
    // Cancel is the default button, so pressing Enter alone does not confirm.
    return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

bool TUiPrompts::AskYesNo(QWidget* parent, const QString& caption, const QString& text) {
    return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> TUiPrompts::OpenFile(QWidget* parent, const TFileDialogRequest& request) {
    std::unique_ptr<QFileDialog> dialog(MakeDialog(parent, request, QFileDialog::AcceptOpen));
    // Only files that already exist can be chosen.
    dialog->setFileMode(request.Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    // Several chosen files come back as one string, with the names separated by newlines.
    return dialog->selectedFiles().join('\n');
}

std::optional<QString> TUiPrompts::SaveAVIFile(QWidget* parent, const TFileDialogRequest& request,
                                               TAVISaveSettings& settings) {
    // The dialog gets this object as well as the request and the current settings.
    TAVISaveDialog dialog(parent, this, request, settings);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The settings are written back only when the dialog is accepted; a cancel leaves the caller's
    // settings as they were.
    settings = dialog.Settings();
    return dialog.File();
}

std::optional<TFileDialogResult> TUiPrompts::SaveFile(QWidget* parent, const TFileDialogRequest& request) {
    std::unique_ptr<QFileDialog> dialog(MakeDialog(parent, request, QFileDialog::AcceptSave));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    // FilterIndex is the chosen filter's position in request.Filters. It falls back to 0 when
    // indexOf does not find it and returns -1.
    return TFileDialogResult{
        dialog->selectedFiles().front(),
        std::max<int>(0, static_cast<int>(request.Filters.indexOf(dialog->selectedNameFilter())))};
}

std::optional<QString> TUiPrompts::AskText(QWidget* parent, const QString& caption, const QString& prompt,
                                           const QString& text, const QStringList& history) {
    // The current text comes first and appears once: text "b" with history a, b, c gives b, a, c.
    // The combo box is editable and starts on item 0.
    QStringList items = history;
    items.removeAll(text);
    items.prepend(text);
    bool ok = false;
    const QString answer = QInputDialog::getItem(parent, caption, prompt, items, 0, true, &ok);
    if (!ok) return std::nullopt;
    return answer;
}

void TUiPrompts::OpenUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void TUiPrompts::ShowAbout(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(QString("About ") + kApplicationTitle);
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // Rich text: the title is in bold and the lines are broken with <br>.
    box.setText(QString("<b>") + kApplicationTitle + "</b><br>MPEG-1/MPEG-2 encoder<br>" + kAboutVersionText);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void TUiPrompts::Beep() {
    QApplication::beep();
}

bool TUiPrompts::ShutdownCountdown(QWidget* parent) {
    TShutdownForm form(parent);
    // True only when the countdown ran out; Cancel or a key gives false.
    return form.exec() == QDialog::Accepted;
}

void TUiPrompts::ShutDownComputer(QWidget* parent) {
    // A LARKEEN_SHUTDOWN_COMMAND that is set but empty counts as unset, so the default command
    // runs.
    const char* command = std::getenv("LARKEEN_SHUTDOWN_COMMAND");
    // Any nonzero status from std::system is reported as an error.
    if (std::system(command && *command ? command : "systemctl poweroff") != 0)
        ShowError(parent, "The computer could not be shut down");
}

} // namespace larkeen
