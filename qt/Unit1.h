// TForm1: the Qt view of the program's main window. It builds the controls
// from the layout table, shows what the window's rules (ui::TForm1) set and
// reports what the user did to them; it decides nothing itself.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QRadioButton>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/Unit1.h"
#include "qt/ValEdit.h"

namespace tavrelo::qt {

class TForm1 : public QMainWindow, public ui::IForm1View {
    Q_OBJECT

public:
    // Builds the window; `iniPath` is the INI file it will use (by default
    // the one in the settings folder: see DefaultIniPath). Nothing is read
    // before it is shown.
    explicit TForm1(QString iniPath = DefaultIniPath(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The window's INI file: in the settings folder (beside the program, or
    // the user's own for an installed one), named as the executable with the
    // extension replaced by ".ini".
    static QString DefaultIniPath();

    // The window's rules.
    ui::TForm1& Logic() { return *logic_; }

    // The widget of a control of the layout, or nullptr.
    QWidget* Widget(ui::Control control) const;
    QAction* Action(ui::Control item) const;
    QMenu* PortMenu() const { return N1; }

    // Where "Сервис" opens its dialogs, and where the device dialog gets its
    // choice; the program sets them, tests replace them.
    std::function<void(ui::Control which)> OnOpenDialog;
    using DevicePicker = std::function<std::optional<std::string>(QWidget* parent, std::uint32_t port,
                                                                  const std::string& current)>;
    void SetDevicePicker(DevicePicker picker) { pickDevice_ = std::move(picker); }

    // ui::IForm1View
    void SetChecked(ui::Control control, bool checked) override;
    void SetEnabled(ui::Control control, bool enabled) override;
    void SetItemIndex(ui::Control control, int index) override;
    void SetTip(ui::Control control, const std::string& text) override;
    void Repaint(ui::Control control) override;
    ui::IValEditView& FieldView(ui::Control control) override;
    ui::Rect FrameGeometry() const override;
    ui::Rect VirtualDesktop() const override;
    void MoveTo(int left, int top) override;
    void Close() override { close(); }
    void OpenDialog(ui::Control which) override;
    std::optional<std::string> PickDevice(std::uint32_t port, const std::string& current) override;
    void ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) override;

signals:
    // The window has closed; the program ends with it.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs a rule for what the user did, through the general error handler.
    void Act(std::function<void(ui::TForm1&)> action);

    std::map<ui::Control, QWidget*> widgets_;
    std::map<ui::Control, QAction*> actions_;
    std::map<ui::Control, TValEdit*> fields_;
    QMenu* N1 = nullptr;
    DevicePicker pickDevice_;
    bool shown_ = false;
    std::unique_ptr<ui::TForm1> logic_;  // last: it reaches the widgets as it is made
};

// Checks or unchecks a radio button as code would, leaving its group with
// none checked when that is asked.
void SetRadioChecked(QRadioButton* button, bool checked);

}  // namespace tavrelo::qt
