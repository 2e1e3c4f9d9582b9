// TFOptions: the check-options dialog for four natural-gas parameters, whose
// stored values come from the settings file.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "settings/SettingsFile.h"
#include "widgets/ValEdit.h"

namespace tavrelo {

class TFOptions : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog; FormCreate is left to the caller, which runs it
    // where its errors reach the general error handler.
    explicit TFOptions(QWidget* parent = nullptr);

    // The creation handler: loads the settings.
    void FormCreate();

    // The four fields at their defaults: ERoN 0.6799, ECO2 0.0668, EN2 0.8858, EPb 736.
    void LoadDefaults();
    // The defaults, then slots 0..3 of the settings file where they are found.
    // Raises SettingsFileError for a file that cannot be read.
    void LoadSettings();
    // OK: closes the dialog when all four fields are valid; otherwise names
    // the last invalid one (in the order ERoN, EN2, ECO2, EPb) with its range
    // in an "Ошибка" box and moves the focus there. Writes nothing.
    void CheckValues();

    // The message CheckValues shows for `field`.
    static QString RangeMessage(const TValEdit* field);

    void Button1Click() { LoadDefaults(); }
    void Button2Click() { CheckValues(); }

    // The outer size, frame included.
    static constexpr int kOuterWidth = 433;
    static constexpr int kOuterHeight = 221;

protected:
    // There is no Cancel: Esc does not close the dialog, only OK does.
    void keyPressEvent(QKeyEvent* event) override;
    // The frame is known once the window is shown; the outer size is fitted then.
    void showEvent(QShowEvent* event) override;

private:
    void FitOuterSize();

    TValEdit* Row(int top, const char* panelName, const QString& label, const char* name, float lo, float up);

    TValEdit* EPb = nullptr;
    TValEdit* ECO2 = nullptr;
    TValEdit* EN2 = nullptr;
    TValEdit* ERoN = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
};

}  // namespace tavrelo
