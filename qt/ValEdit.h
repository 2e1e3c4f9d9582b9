// TValEdit: the Qt edit control of a range-checked numeric field. It shows
// what the field's rules (ui::TValEdit) set, colour included, turns a typed
// full stop into the system's decimal separator, and reports the user's
// edits. The rules themselves are the form's.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <functional>
#include <string>

#include "ui/ValEdit.h"

namespace tavrelo::qt {

class TValEdit : public QLineEdit, public ui::IValEditView {
    Q_OBJECT

public:
    explicit TValEdit(QWidget* owner = nullptr);

    // Called when the user changes the text (typing, pasting, deleting),
    // never for a text set in code.
    std::function<void()> OnUserChange;

    // The colour the field shows now.
    QColor Color() const { return color_; }
    // The colours the field's rules ask for.
    static QColor ColorOf(ui::FieldColor color);

    // ui::IValEditView
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetColor(ui::FieldColor color) override;
    void SetEnabled(bool enabled) override { setEnabled(enabled); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QColor color_;
};

}  // namespace tavrelo::qt
