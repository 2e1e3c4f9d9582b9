// TFOptions: the Qt view of the check-options dialog, over its rules
// (ui::TFOptions).
#pragma once

#include <QDialog>
#include <map>
#include <memory>

#include "ui/uOptions.h"
#include "qt/ValEdit.h"

namespace tavrelo::qt {

class TFOptions : public QDialog, public ui::IOptionsView {
    Q_OBJECT

public:
    // Builds the dialog from the layout table; FormCreate is left to the
    // caller, which runs it where its errors reach the general error handler.
    explicit TFOptions(QWidget* parent = nullptr);

    ui::TFOptions& Logic() { return *logic_; }
    void FormCreate() { logic_->FormCreate(); }
    TValEdit* Field(ui::Control field) const { return fields_.at(field); }

    // ui::IOptionsView
    ui::IValEditView& FieldView(ui::Control field) override { return *fields_.at(field); }
    void Focus(ui::Control field) override;
    void CloseOk() override { accept(); }
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override;

protected:
    // There is no Cancel: Esc does not close the dialog, only OK does.
    void keyPressEvent(QKeyEvent* event) override;
    // The frame is known once the window is shown; the outer size is fitted then.
    void showEvent(QShowEvent* event) override;

private:
    void FitOuterSize();

    std::map<ui::Control, TValEdit*> fields_;
    std::unique_ptr<ui::TFOptions> logic_;
};

}  // namespace tavrelo::qt
