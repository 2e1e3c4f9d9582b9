// The Qt view of the main window, offscreen: what only real widgets show.
// The layout as built, the wiring of clicks, typing, choices and menus to
// the window's rules, and what those rules set as the widgets show it. The
// rules themselves are tested against a fake view.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qt/Application.h"
#include "qt/DeviceDialog.h"
#include "qt/Messages.h"
#include "qt/Unit1.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "tests/support/Files.h"
#include "tests/qt/QtWindowTest.h"
#include "ui/Layout.h"

using namespace tavrelo;
using namespace tavrelo::qt;
using ui::Control;
namespace fs = std::filesystem;
using tavrelo::test::FileText;
using tavrelo::test::WriteText;

namespace {

// A window on a temporary INI file, with every message recorded instead of
// shown.
class Window : public test::QtWindowTest {
protected:
    // Open builds the window on the fixture's temporary INI path and shows it, so that geometry,
    // the focus chain and enabled states are realised before a test looks at them. Assigning to
    // form destroys any window opened before.
    TForm1& Open() {
        form = std::make_unique<TForm1>(QString::fromStdString(ini.string()));
        form->show();
        return *form;
    }

    // Find looks up a child of the open window by object name, so Open must come first or form is
    // null. It returns null when no child of type T has that name, and the tests assert that
    // before using the result.
    template <typename T>
    T* Find(const char* name) {
        return FindIn<T>(form.get(), name);
    }
    QPushButton* ButtonNamed(const char* name) { return Find<QPushButton>(name); }
    QRadioButton* RadioNamed(const char* name) { return Find<QRadioButton>(name); }
    TValEdit* Field(const char* name) { return Find<TValEdit>(name); }
    // Port actions are named "COM", then the number, then "1", so PortItem(3) looks for "COM31".
    // It is null for a number with no such action, which the layout test asserts for 1 to 4.
    QAction* PortItem(int n) { return form->findChild<QAction*>(QStringLiteral("COM") + QString::number(n) + "1"); }
    // The field's text is selected first, so the typed keys replace the old value rather than
    // append to it. Each key then goes through the widget as a user's key would, so the window's
    // rules see a user edit and not a text set in code.
    void Type(const char* field, const QString& text) {
        TValEdit* f = Field(field);
        f->selectAll();
        QTest::keyClicks(f, text);
    }

    // Owned by the fixture and null until Open. A test resets it to close the window before
    // opening another on a fresh adapter.
    std::unique_ptr<TForm1> form;
};

}  // namespace

// Equal minimum and maximum sizes pin the window to one size, which fits the minimize-only title
// bar checked just below.
TEST_F(Window, TheWidgetsAreTheLayoutTable) {
    Open();
    EXPECT_EQ(form->windowTitle(), "Tavrelo - Настройка адаптера ВЛК 62");
    EXPECT_EQ(form->centralWidget()->size(), QSize(476, 227));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

    // Every control of the table, by its name, with its place and text.
    for (const ui::ControlEntry& c : ui::MainWindowForm().controls) {
        // Each table entry must be found by its name, and the form's lookup by id must return that
        // very widget, so lookups by name and by id agree.
        QWidget* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w, form->Widget(c.id)) << c.name;
        const QRect expected(c.rect.left, c.rect.top, c.rect.width, c.rect.height);
        // Labels are checked by position, plus a width no smaller than their text's advance,
        // because their width follows the font. Every other kind must match the table rectangle
        // exactly.
        if (c.kind == ui::ControlKind::Label) {
            // A label is as wide as its text, so none is clipped.
            EXPECT_EQ(w->pos(), expected.topLeft()) << c.name;
            EXPECT_GE(w->width(), w->fontMetrics().horizontalAdvance(static_cast<QLabel*>(w)->text())) << c.name;
        } else {
            EXPECT_EQ(w->geometry(), expected) << c.name;
        }
        // The table text is UTF-8. The shown text comes from a group box title, a button text or a
        // label text, and stays empty for other widgets such as fields and combo boxes, so their
        // table text must be empty too.
        const QString text = QString::fromUtf8(c.text);
        QString shown;
        if (auto* g = qobject_cast<QGroupBox*>(w)) shown = g->title();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
        EXPECT_EQ(shown, text) << c.name;
    }
    // A few by hand, so that the table itself is checked against the form.
    EXPECT_EQ(ButtonNamed("BProg1")->geometry(), QRect(17, 84, 115, 25));
    EXPECT_EQ(Find<QGroupBox>("GroupBox3")->title(), "Настройка UART");
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "Таймаут, с:");
    EXPECT_EQ(Field("VEMonTimeout")->geometry(), QRect(10, 44, 63, 21));

    // The baud-rate list has exactly eleven fixed entries and cannot be edited; its first and last
    // are checked by their text.
    auto* rates = Find<QComboBox>("CBBaudRate");
    ASSERT_EQ(rates->count(), 11);
    EXPECT_EQ(rates->itemText(0), "1200 бит/с");
    EXPECT_EQ(rates->itemText(10), "115200 бит/с");
    EXPECT_FALSE(rates->isEditable());

    // The menus as shown, and each with its mnemonic (Alt+П, Alt+С).
    EXPECT_EQ(Shown(form->PortMenu()->title()), "Порт связи");
    // The raw title keeps the ampersand that marks the mnemonic, while Shown gives the visible
    // text without it.
    EXPECT_EQ(form->PortMenu()->title(), "&Порт связи");
    for (int n = 1; n <= 4; ++n) {
        ASSERT_NE(PortItem(n), nullptr);
        EXPECT_EQ(Shown(PortItem(n)->text()), QStringLiteral("COM%1").arg(n).toStdString());
        EXPECT_TRUE(PortItem(n)->isCheckable());
    }
    EXPECT_EQ(Shown(form->findChild<QAction*>(QStringLiteral("NDevice"))->text()), "Устройство…");
    EXPECT_EQ(Shown(form->findChild<QMenu*>(QStringLiteral("NService"))->title()), "Сервис");

    // Keyboard order, group by group.
    auto next = [](QWidget* w) {
        // Moves along the focus chain, skipping widgets without Tab focus, so the result is the
        // widget that Tab reaches next.
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    // Each pair crosses from the last control of one group to the first control of the next.
    EXPECT_EQ(next(Field("VEAddress")), RadioNamed("RBMaster"));
    EXPECT_EQ(next(ButtonNamed("BProg1")), rates);
    EXPECT_EQ(next(rates), ButtonNamed("BProg2"));
    EXPECT_EQ(next(ButtonNamed("BProg2")), RadioNamed("RBEven"));
    EXPECT_EQ(next(RadioNamed("RBOdd")), RadioNamed("RGStopBit_0"));
    EXPECT_EQ(next(RadioNamed("RGStopBit_1")), ButtonNamed("BRead"));
    EXPECT_EQ(next(ButtonNamed("Button1")), Field("VEMonTimeout"));
    EXPECT_EQ(next(Field("VEMonTimeout")), ButtonNamed("BProg3"));
}

// The name is compared in lower case, so the check does not hang on how the style spells it.
TEST_F(Window, GroupBoxesDrawTheirCaptionOnTheFrameLine) {
    // The classic Windows style, whose group boxes the layout's coordinates assume.
    EXPECT_EQ(QApplication::style()->name().toLower(), "windows");
}

// On opening, the window is in master mode with the address field disabled, baud index 5 is chosen
// and the first stop-bit option is checked.
TEST_F(Window, ClicksTypingAndChoicesReachTheRules) {
    Open();
    EXPECT_TRUE(RadioNamed("RBMaster")->isChecked());
    EXPECT_FALSE(Field("VEAddress")->isEnabled());
    EXPECT_EQ(Find<QComboBox>("CBBaudRate")->currentIndex(), 5);
    EXPECT_TRUE(RadioNamed("RGStopBit_0")->isChecked());

    // Slave mode enables the address field and its label. BProg1 stays disabled while the address
    // is empty, "30" enables it with the field in the button face colour, and "300" disables it
    // again with the field turned white.
    Click(RadioNamed("RBSlave"));
    EXPECT_TRUE(Field("VEAddress")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("LAddress")->isEnabled());
    EXPECT_FALSE(ButtonNamed("BProg1")->isEnabled());
    Type("VEAddress", "30");
    EXPECT_TRUE(ButtonNamed("BProg1")->isEnabled());
    EXPECT_EQ(Field("VEAddress")->Color(), QApplication::palette().color(QPalette::Button));
    Type("VEAddress", "300");
    EXPECT_FALSE(ButtonNamed("BProg1")->isEnabled());
    EXPECT_EQ(Field("VEAddress")->Color(), QColor(Qt::white));

    // Choosing the second stop-bit option after odd parity sets parity back to RBNo and disables
    // all three parity buttons.
    Click(RadioNamed("RBOdd"));
    Click(RadioNamed("RGStopBit_1"));
    EXPECT_TRUE(RadioNamed("RBNo")->isChecked());
    EXPECT_FALSE(RadioNamed("RBOdd")->isChecked());
    for (const char* r : {"RBNo", "RBEven", "RBOdd"}) EXPECT_FALSE(RadioNamed(r)->isEnabled()) << r;
    EXPECT_EQ(form->Logic().StopBitIndex(), 1);

    auto* rates = Find<QComboBox>("CBBaudRate");
    rates->setCurrentIndex(3);
    // setCurrentIndex does not emit activated, the signal of a user's pick, so the test emits it
    // itself to reach the rules.
    emit rates->activated(3);  // as the user's choice reports it
    EXPECT_EQ(form->Logic().BaudRateIndex(), 3);

    Type("VEMonTimeout", "3.5");  // the full stop types as the comma
    EXPECT_EQ(Field("VEMonTimeout")->text(), "3,5");
    EXPECT_TRUE(ButtonNamed("BProg3")->isEnabled());

    // Triggering COM3 checks it and unchecks COM1, and the choice is written to the INI file at
    // once. COM2, which is not mapped in the file, shows /dev/ttyS1 as its tooltip.
    PortItem(3)->trigger();
    EXPECT_TRUE(PortItem(3)->isChecked());
    EXPECT_FALSE(PortItem(1)->isChecked());
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=3\n");
    EXPECT_EQ(PortItem(2)->toolTip(), "/dev/ttyS1");
    EXPECT_TRUE(messages.empty());
}

TEST_F(Window, AReadShowsEveryValueInItsWidget) {
    sim::SimOptions o;
    // Slave 17, 19200 bit/s, odd parity, monitor 2 s; then frame format 3,
    // which leaves no parity checked: the widgets must let go of all three.
    o.registers = sim::ParseRegisters("F000=5300,F002=1100,F004=0B00,F006=0200,F008=7CFF,F00A=1D00");
    // The window's Read goes to a simulator that holds these register values.
    WithAdapter(o);
    Open();
    Click(ButtonNamed("BRead"));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(RadioNamed("RBSlave")->isChecked());
    EXPECT_FALSE(RadioNamed("RBMaster")->isChecked());
    EXPECT_EQ(Field("VEAddress")->text(), "17");
    EXPECT_EQ(Find<QComboBox>("CBBaudRate")->currentIndex(), 5);
    EXPECT_TRUE(RadioNamed("RBOdd")->isChecked());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "2");

    // Both the adapter and the window are dropped and rebuilt, so the second read starts from a
    // new window and a simulator with only this one register set.
    adapter.reset();
    form.reset();
    sim::SimOptions three;
    three.registers = sim::ParseRegisters("F006=0300");
    WithAdapter(three);
    Open();
    Click(ButtonNamed("BRead"));
    // After this read all three parity buttons are unchecked; none keeps a choice from before.
    for (const char* r : {"RBNo", "RBEven", "RBOdd"}) EXPECT_FALSE(RadioNamed(r)->isChecked()) << r;
}

// An exception raised inside a click handler is shown as a single message captioned "Tavrelo". The
// request count of zero shows the failure comes before anything is sent to the adapter.
TEST_F(Window, WhatAClickRaisesReachesTheGeneralErrorHandler) {
    auto& sim = WithAdapter();
    Open();
    ASSERT_TRUE(ButtonNamed("BProg3")->isEnabled());
    Click(ButtonNamed("BProg3"));  // the time-out field is still empty
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    EXPECT_EQ(messages[0].text, "Invalid floating point operation.");
    EXPECT_EQ(sim.RequestCount(), 0);
}

TEST_F(Window, TheDeviceItemAsksThePickerAndReopensThePort) {
    sim::InProcessSimulator device;
    Open();
    // The picker is the window's injected callback. It is called with the window as parent and
    // port 1, and its result becomes the current port's device path and COM1's tooltip.
    form->SetDevicePicker([&](QWidget* parent, std::uint32_t port, const std::string&) -> std::optional<std::string> {
        EXPECT_EQ(parent, form.get());
        EXPECT_EQ(port, 1u);
        return device.DevicePath();
    });
    form->findChild<QAction*>(QStringLiteral("NDevice"))->trigger();
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
    EXPECT_EQ(PortItem(1)->toolTip(), QString::fromStdString(device.DevicePath()));
    Click(ButtonNamed("BRead"));
    EXPECT_TRUE(messages.empty());
    // "10" is the monitor time-out that a default simulator answers, so this read really went
    // through the picked device.
    EXPECT_EQ(Field("VEMonTimeout")->text(), "10");
}

TEST_F(Window, TheDeviceDialogFindsTheAdapterAndOkMapsThePortToIt) {
    // COM1 stands for a device that is not there; the adapter is on a USB
    // port beside a silent one.
    sim::SimOptions quiet;
    quiet.silent = true;
    sim::InProcessSimulator silent(quiet), device;
    Open();
    std::vector<platform::SerialPortInfo> ports(2);
    ports[0].device = silent.DevicePath();
    ports[0].description = "USB Serial";
    ports[1].device = device.DevicePath();
    ports[1].description = "FT232R USB UART";
    // Both ports carry the same vendor id, so only the answer to the probe tells the adapter
    // apart.
    for (auto& p : ports) p.vendorId = 0x0403;
    // The dialog is built inside the picker and driven by clicks, so the window's handling of its
    // result is tested along with it.
    form->SetDevicePicker([&](QWidget* parent, std::uint32_t port, const std::string& current) {
        qt::TFormDevice dialog(port, current, ports, parent);
        dialog.show();
        auto* find = FindIn<QPushButton>(&dialog, "BFind");
        auto* list = FindIn<QListWidget>(&dialog, "LBPorts");
        auto* status = FindIn<QLabel>(&dialog, "LStatus");
        EXPECT_EQ(find->text(), "Найти адаптер");
        Click(find);
        EXPECT_FALSE(find->isEnabled());
        EXPECT_EQ(status->text(), "Поиск адаптера…");
        // The window answers meanwhile: the search runs in the background.
        EXPECT_TRUE(QTest::qWaitFor([&] { return find->isEnabled(); }, 10000));
        EXPECT_EQ(list->item(0)->text().toStdString(), silent.DevicePath() + " — USB Serial — нет ответа");
        EXPECT_EQ(list->item(1)->text().toStdString(),
                  device.DevicePath() + " — FT232R USB UART — адаптер: master, 9600, none, 1, 10 s");
        // The answering device is selected, although the silent one is listed first.
        EXPECT_EQ(list->currentRow(), 1);
        EXPECT_EQ(status->text().toStdString(), "Адаптер найден: " + device.DevicePath());
        Click(FindIn<QPushButton>(&dialog, "BOk"));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        // Device() is what the window receives, and it maps COM1 to it. The INI check below shows
        // that the mapping is saved as "COM1=" followed by the path.
        return std::optional<std::string>(dialog.Device());
    });
    form->findChild<QAction*>(QStringLiteral("NDevice"))->trigger();
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
    EXPECT_NE(FileText(ini).find("COM1=" + device.DevicePath()), std::string::npos);
    // The count is taken before the read, so the check after it shows that the read itself went to
    // the mapped device and not just the earlier search.
    const int before = device.Simulator().RequestCount();
    Click(ButtonNamed("BRead"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "10");
    EXPECT_GT(device.Simulator().RequestCount(), before);
}

// The frame geometry, title bar included, is taken after the move, and the close through Button1
// must write its left edge and height to the INI file and emit Closed.
TEST_F(Window, ClosingWritesTheGeometry) {
    Open();
    form->move(40, 30);
    const QRect g = form->frameGeometry();
    bool closed = false;
    QObject::connect(form.get(), &TForm1::Closed, [&] { closed = true; });
    Click(ButtonNamed("Button1"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(closed);
    const std::string text = FileText(ini);
    EXPECT_NE(text.find("Left=" + std::to_string(g.left())), std::string::npos) << text;
    EXPECT_NE(text.find("Height=" + std::to_string(g.height())), std::string::npos) << text;
}

// With plain text, markup in the message is shown as typed. The error kind gives the critical icon
// and a single OK button.
TEST(MessageBoxes, ShowTheirTextAsPlainText) {
    auto box = MakeMessageBox(nullptr, ui::MessageKind::Error, "Tavrelo", "'<b>12</b>' is bad");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "'<b>12</b>' is bad");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), "Tavrelo");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}
