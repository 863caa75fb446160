// "Encoding log": the encoders' lines of the last encodes, read-only; the
// last 301 lines are kept.
#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace larkeen {

constexpr int kLogWindowLines = 301;

class TLogForm : public QWidget {
    Q_OBJECT
public:
    explicit TLogForm(const QString& caption, QWidget* parent = nullptr);
    void AddLine(const QString& line);
    void SetText(const QString& text);
    QString Text() const;

private:
    QPlainTextEdit* text_;
};

} // namespace larkeen
