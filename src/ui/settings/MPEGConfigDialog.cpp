#include "ui/settings/MPEGConfigDialog.h"

#include <QPointer>

#include "ui/settings/MPEGConfigForm.h"

namespace larkeen {

namespace {

// The prompts object outlives the dialog that uses it: the caller's is
// borrowed for the call.
class TBorrowedPrompts : public TUiPrompts {
public:
    TUiPrompts* Target = nullptr;
    void ShowError(QWidget* p, const QString& text) override { Use().ShowError(p, text); }
    bool AskOkCancel(QWidget* p, const QString& c, const QString& t) override {
        return Use().AskOkCancel(p, c, t);
    }
    std::optional<QString> AskText(QWidget* p, const QString& c, const QString& prompt, const QString& text,
                                   const QStringList& history) override {
        return Use().AskText(p, c, prompt, text, history);
    }

private:
    TUiPrompts& Use() { return Target ? *Target : fallback_; }
    TUiPrompts fallback_;
};

} // namespace

bool ExecMPEGConfigDialog(QWidget* parent, TMPEGEncodeJob& job, TEnvironmentSettings& settings,
                          bool* streamTypeChanged, TUiPrompts* prompts) {
    // Created once per parent window and kept, as the controls are many.
    static QPointer<TMPEGConfigForm> form;
    static std::shared_ptr<TBorrowedPrompts> borrowed = std::make_shared<TBorrowedPrompts>();
    if (form && form->parentWidget() != parent) delete form.data();
    if (!form) form = new TMPEGConfigForm(parent, borrowed);
    borrowed->Target = prompts;
    const bool ok = form->Execute(job, settings, streamTypeChanged);
    borrowed->Target = nullptr;
    return ok;
}

} // namespace larkeen
