/*
 * A read-only text window without line wrap. The text edit drops its oldest lines beyond
 * kLogWindowLines, so AddLine can be called for every line of an encode.
 */
#include "ui/LogForm.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace larkeen {

TLogForm::TLogForm(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setMaximumBlockCount(kLogWindowLines);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text_);
    resize(560, 360);
}

void TLogForm::AddLine(const QString& line) {
    text_->appendPlainText(line);
}

void TLogForm::SetText(const QString& text) {
    text_->setPlainText(text);
}

QString TLogForm::Text() const {
    return text_->toPlainText();
}

} // namespace larkeen
