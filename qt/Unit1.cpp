/*
 * TForm1 builds the main window's client controls from the main layout table and its two menus
 * from ui::MainMenu, keeping each widget, menu action and numeric field in maps keyed by control
 * id. Every user action (a click, typed text, a chosen baud rate, a menu item) goes through Act,
 * which runs the matching rule of logic_ inside TApplication::RunAction. The rules drive the
 * window back through the IForm1View methods, which look a control up as a menu action, as a
 * widget, or as both. logic_ is made last, once the maps are filled.
 */
#include "qt/Unit1.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>

#include "qt/Application.h"
#include "qt/Forms.h"
#include "qt/Messages.h"
#include "ui/Layout.h"

namespace tavrelo::qt {

using ui::Control;

void SetRadioChecked(QRadioButton* button, bool checked) {
    if (button->isChecked() == checked) return;
    // An exclusive group refuses to uncheck its checked button.
    const bool exclusive = button->autoExclusive();
    // Exclusivity is dropped only while unchecking and is then restored, so the group may end with
    // none checked; checking goes through the group as usual.
    if (!checked) button->setAutoExclusive(false);
    button->setChecked(checked);
    button->setAutoExclusive(exclusive);
}

QString TForm1::DefaultIniPath() { return QString::fromStdString(ui::DefaultIniPath()); }

TForm1::TForm1(QString iniPath, QWidget* parent) : QMainWindow(parent) {
    const ui::FormLayout& form = ui::MainWindowForm();
    NameWindow(this, form);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(TApplication::FormFont());

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(form.clientWidth, form.clientHeight);
    setCentralWidget(client);

    FormHooks hooks;
    hooks.button = [this](Control id, QAbstractButton* b) {
        connect(b, &QAbstractButton::clicked, this, [this, id] { Act([id](ui::TForm1& f) { f.Clicked(id); }); });
    };
    hooks.numericField = [this](Control id, TValEdit* e) {
        e->OnUserChange = [this, id] { Act([id](ui::TForm1& f) { f.TextChanged(id); }); };
        fields_[id] = e;
    };
    hooks.comboBox = [this](Control id, QComboBox* box) {
        for (const auto& item : ui::BaudRateItems()) box->addItem(QString::fromStdString(item));
        // No baud rate is shown until the rules set one through SetItemIndex.
        box->setCurrentIndex(-1);
        // activated comes only from the user.
        connect(box, &QComboBox::activated, this,
                [this, id](int index) { Act([id, index](ui::TForm1& f) { f.Selected(id, index); }); });
    };
    widgets_ = BuildForm(form, client, hooks);

    std::map<Control, QMenu*> menus;
    for (Control m : {Control::N1, Control::NService}) {
        QMenu* menu = menuBar()->addMenu(Text(ui::MenuTitle(m)));
        menu->setObjectName(m == Control::N1 ? QStringLiteral("N1") : QStringLiteral("NService"));
        menu->setToolTipsVisible(true);
        menus[m] = menu;
    }
    N1 = menus.at(Control::N1);
    auto* ports = new QActionGroup(this);
    // ExclusiveOptional keeps at most one port item checked, yet still lets the checked one be
    // unchecked so that none is.
    ports->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (const ui::MenuEntry& item : ui::MainMenu()) {
        QMenu* menu = menus.at(item.menu);
        // An entry whose id is Control::None is a separator and gets no action.
        if (item.id == Control::None) {
            menu->addSeparator();
            continue;
        }
        QAction* a = menu->addAction(Text(item.text));
        a->setObjectName(Text(item.name));
        if (item.radio) {
            a->setCheckable(true);
            ports->addAction(a);
        }
        connect(a, &QAction::triggered, this, [this, id = item.id] { Act([id](ui::TForm1& f) { f.Clicked(id); }); });
        actions_[item.id] = a;
    }

    // Fixed size: the client area and the menu bar.
    setFixedSize(form.clientWidth, form.clientHeight + menuBar()->sizeHint().height());

    // Made only after widgets_, actions_ and fields_ are filled, since the rules reach the widgets
    // as they are made.
    logic_ = std::make_unique<ui::TForm1>(*this, iniPath.toStdString());
}

TForm1::~TForm1() = default;

void TForm1::Act(std::function<void(ui::TForm1&)> action) {
    TApplication::RunAction(this, [this, action] { action(*logic_); });
}

QWidget* TForm1::Widget(Control control) const {
    const auto it = widgets_.find(control);
    return it == widgets_.end() ? nullptr : it->second;
}

QAction* TForm1::Action(Control item) const {
    const auto it = actions_.find(item);
    return it == actions_.end() ? nullptr : it->second;
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show event; later show events do not repeat it.
    if (!shown_) {
        shown_ = true;
        Act([](ui::TForm1& f) { f.FormShow(); });
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The rules get Closing before the close is accepted; Closed then tells the program, whose
    // handler hides the dialogs and ends the event loop.
    logic_->Closing();
    event->accept();
    emit Closed();
}

void TForm1::SetChecked(Control control, bool checked) {
    // A menu action comes first: when the id is an action, only the action is checked and the
    // widget lookup is skipped; otherwise the control is checked only if it is a radio button.
    if (QAction* a = Action(control)) {
        a->setChecked(checked);
        return;
    }
    if (auto* b = qobject_cast<QRadioButton*>(Widget(control))) SetRadioChecked(b, checked);
}

void TForm1::SetEnabled(Control control, bool enabled) {
    // Both lookups are tried, so an id that is both an action and a widget is enabled or disabled
    // in both.
    if (QAction* a = Action(control)) a->setEnabled(enabled);
    if (QWidget* w = Widget(control)) w->setEnabled(enabled);
}

void TForm1::SetItemIndex(Control control, int index) {
    if (auto* box = qobject_cast<QComboBox*>(Widget(control))) box->setCurrentIndex(index);
}

void TForm1::SetTip(Control control, const std::string& text) {
    if (QAction* a = Action(control)) {
        a->setToolTip(QString::fromStdString(text));
        a->setStatusTip(QString::fromStdString(text));
    }
}

void TForm1::Repaint(Control control) {
    if (QWidget* w = Widget(control)) w->repaint();
}

// fields_.at throws std::out_of_range for an id that is not a numeric field.
ui::IValEditView& TForm1::FieldView(Control control) { return *fields_.at(control); }

ui::Rect TForm1::FrameGeometry() const {
    const QRect g = frameGeometry();
    return {g.left(), g.top(), g.width(), g.height()};
}

ui::Rect TForm1::VirtualDesktop() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the desktop is an empty rectangle.
    const QRect d = screen ? screen->virtualGeometry() : QRect();
    return {d.left(), d.top(), d.width(), d.height()};
}

void TForm1::MoveTo(int left, int top) { move(left, top); }

void TForm1::OpenDialog(Control which) {
    if (OnOpenDialog) OnOpenDialog(which);
}

std::optional<std::string> TForm1::PickDevice(std::uint32_t port, const std::string& current) {
    // With no picker set, the answer is no choice.
    if (!pickDevice_) return std::nullopt;
    return pickDevice_(this, port, current);
}

void TForm1::ShowMessage(ui::MessageKind kind, const std::string& caption, const std::string& text) {
    qt::ShowMessage(this, kind, caption, text);
}

}  // namespace tavrelo::qt
