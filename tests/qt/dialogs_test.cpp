// The Qt views of the check-options, dial-up and device dialogs, and the
// program's start-up that creates them: what only real widgets show. The
// dialogs' rules are tested against fake views.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QScreen>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "qt/Application.h"
#include "qt/Messages.h"
#include "qt/DeviceDialog.h"
#include "modbus/ModbusProcs.h"
#include "sim/PtyServer.h"
#include "qt/Startup.h"
#include "serial/ComPort.h"
#include "settings/SettingsFile.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/Files.h"
#include "tests/qt/QtWindowTest.h"
#include "ui/Layout.h"

using namespace tavrelo;
using namespace tavrelo::qt;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;
using ui::Control;
namespace fs = std::filesystem;

namespace {

class Dialogs : public test::QtWindowTest {
protected:
    // Installs a TComPort over a fake line as the current port. The line is returned so the test
    // can inspect what was written and feed replies and modem status.
    std::shared_ptr<FakeLine> FakeModem() {
        auto line = std::make_shared<FakeLine>();
        CurrentPort = std::make_unique<TComPort>(1, OpenFake(line));
        return line;
    }
    // Builds the whole program from the settings file at `ini`.
    void Start() { program = CreateProgram(QString::fromStdString(ini.string())); }
    // Clicks the push button with the given object name below `w`.
    static void ClickIn(QWidget* w, const char* button) {
        QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }

    std::unique_ptr<Program> program;
};

}  // namespace

TEST_F(Dialogs, TheOptionsDialogIsItsTableWithNoCancelAndItsOuterSize) {
    Start();
    TFOptions& options = *program->FOptions;
    EXPECT_EQ(options.windowTitle(), "Опции проверки");
    // With no system menu and no close button, the dialog can only be left through its buttons.
    EXPECT_FALSE(options.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(options.windowFlags() & Qt::WindowCloseButtonHint);
    for (const ui::ControlEntry& c : ui::OptionsForm().controls) {
        QWidget* w = options.findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr) << c.name;
    }
    // The defaults are shown with a decimal comma, because the fixture sets a Russian default
    // locale.
    EXPECT_EQ(options.Field(Control::EPb)->text(), "736");
    EXPECT_EQ(options.Field(Control::ERoN)->text(), "0,6799");

    options.show();
    // Escape does not close the dialog, because it has no cancel.
    QTest::keyClick(&options, Qt::Key_Escape);
    EXPECT_TRUE(options.isVisible());
    // Lets pending events settle the frame before its outer size is measured.
    QCoreApplication::processEvents();
    EXPECT_EQ(options.frameGeometry().size(), QSize(433, 221));

    // A range message through the real buttons, and the focus on the field.
    options.Field(Control::EPb)->setText("");
    ClickIn(&options, "Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Ошибка");
    EXPECT_EQ(messages[0].text, "Значение барометроического давления вне диапазона: 600-800");
    EXPECT_EQ(options.focusWidget(), options.Field(Control::EPb));
    // Button1 restores the defaults, so the next Button2 click accepts and hides the dialog.
    ClickIn(&options, "Button1");  // back to the defaults
    ClickIn(&options, "Button2");
    EXPECT_FALSE(options.isVisible());
    EXPECT_EQ(options.result(), QDialog::Accepted);
}

TEST_F(Dialogs, TheDialStartsFocusedOnConnectAndItsButtonsReachTheRules) {
    auto line = FakeModem();
    Start();
    TFormConnect& dial = *program->FormConnect;
    EXPECT_EQ(dial.windowTitle(), "Набор номера");
    dial.show();
    QCoreApplication::processEvents();
    // On show, focus starts on Button1, the connect button.
    EXPECT_EQ(dial.focusWidget(), dial.findChild<QPushButton*>(QStringLiteral("Button1")));

    dial.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText("5");
    ClickIn(&dial, "Button1");
    // Connecting with number 5 writes the dial command followed by a carriage return to the line.
    EXPECT_EQ(std::string(line->written.begin(), line->written.end()), "ATDP5\r");
    // While dialling, the timer polls the line.
    EXPECT_TRUE(dial.Timer()->isActive());
    QTest::keyClick(&dial, Qt::Key_Escape);  // cancels as "Отменить" does
    EXPECT_FALSE(dial.Timer()->isActive());
    EXPECT_FALSE(dial.isVisible());

    // The timer's poll reaches the rules: with the carrier up, the answer shows.
    dial.show();
    ClickIn(&dial, "Button1");
    // The carrier is raised and "OK" is fed. The 1300 ms wait gives the timer's poll time to see
    // both, show the answer and accept the dialog.
    line->modem = platform::ModemCarrier;
    line->Feed({'O', 'K'});
    QTest::qWait(1300);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, ui::MessageKind::Information);
    EXPECT_EQ(messages[0].text, "OK");
    EXPECT_FALSE(dial.isVisible());
    EXPECT_EQ(dial.result(), QDialog::Accepted);
}

TEST_F(Dialogs, TheDeviceDialogOffersThePortsAndTheirStableNames) {
    std::vector<platform::SerialPortInfo> ports(2);
    ports[0].device = "/dev/ttyS0";
    ports[0].description = "Serial port (16550A)";
    ports[1].device = "/dev/ttyUSB0";
    ports[1].description = "FT232R USB UART (FTDI)";
    ports[1].stableLink = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    TFormDevice dialog(3, "/dev/ttyS2", ports);
    EXPECT_EQ(dialog.windowTitle(), "Устройство для COM3");
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("LBPorts"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("EDevice"));
    ASSERT_EQ(list->count(), 2);
    // Each list entry reads as the device, an em dash, then the description.
    EXPECT_EQ(list->item(1)->text(), "/dev/ttyUSB0 — FT232R USB UART (FTDI)");
    EXPECT_EQ(edit->text(), "/dev/ttyS2");
    list->setCurrentRow(1);
    // A port that has a stable link is returned by that link, not by its device path.
    EXPECT_EQ(dialog.Device(), ports[1].stableLink);  // survives replugging
    list->setCurrentRow(0);
    EXPECT_EQ(dialog.Device(), "/dev/ttyS0");
    edit->setText("  /dev/ttyACM3 ");
    // Text typed in the edit field is trimmed of surrounding spaces.
    EXPECT_EQ(dialog.Device(), "/dev/ttyACM3");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("BOk")), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The port in use is marked when the list has it; no ports, no choice.
    TFormDevice again(1, ports[1].stableLink, ports);
    EXPECT_EQ(again.findChild<QListWidget*>(QStringLiteral("LBPorts"))->currentRow(), 1);
    TFormDevice empty(1, "/dev/ttyS0", {});
    // With no ports listed, the list is disabled.
    EXPECT_FALSE(empty.findChild<QListWidget*>(QStringLiteral("LBPorts"))->isEnabled());
}

TEST_F(Dialogs, StartUpCreatesBothDialogsAfterTheWindowAndTheServiceMenuOpensThem) {
    // Only slot 7 is written. The dial-up edit shows 77, while the options fields read back as
    // empty or 0.
    WriteSetting(7, 77.0f);  // a file the dial-up dialog made: zeros elsewhere
    Start();
    ASSERT_TRUE(program->Form1 && program->FormConnect && program->FOptions);
    EXPECT_EQ(program->FormConnect->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(), "77");
    EXPECT_EQ(program->FOptions->Field(Control::ERoN)->text(), "");
    EXPECT_EQ(program->FOptions->Field(Control::EPb)->text(), "");
    EXPECT_EQ(program->FOptions->Field(Control::ECO2)->text(), "0");
    EXPECT_EQ(program->FOptions->Field(Control::EN2)->text(), "0");
    EXPECT_FALSE(program->FOptions->isVisible());
    EXPECT_FALSE(program->FormConnect->isVisible());

    program->Form1->show();
    auto* openOptions = program->Form1->findChild<QAction*>(QStringLiteral("NOptions"));
    auto* openDial = program->Form1->findChild<QAction*>(QStringLiteral("NConnect"));
    // Shown strips the mnemonic marker, so the menu text compares as displayed.
    EXPECT_EQ(Shown(openOptions->text()), "Опции проверки…");
    EXPECT_EQ(Shown(openDial->text()), "Набор номера…");
    openOptions->trigger();
    EXPECT_TRUE(program->FOptions->isVisible());
    program->FOptions->hide();
    openDial->trigger();
    EXPECT_TRUE(program->FormConnect->isVisible());
    program->FormConnect->reject();
    // Neither start-up nor opening the dialogs recorded any message.
    EXPECT_TRUE(messages.empty());
}

TEST_F(Dialogs, AShortSettingsFileAtStartUpIsShownAndStartUpGoesOn) {
    // An 8-byte file is too short for the slots read at start-up. Each dialog's read reports the
    // error, and the options field EN2 then shows 0,8858.
    std::ofstream(files.Folder() / "QZSetup.top", std::ios::binary).write("\0\0\0\0\0\0\0\0", 8);
    Start();
    ASSERT_EQ(messages.size(), 2u);  // the dial-up dialog's slot 7, then the options' slot 2
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    EXPECT_EQ(messages[0].text, "Read beyond end of file.");
    EXPECT_EQ(program->FOptions->Field(Control::EN2)->text(), "0,8858");
    EXPECT_TRUE(program->Form1);
}

TEST_F(Dialogs, ClosingTheMainWindowEndsTheProgramWithADialogOpen) {
    FakeModem();
    Start();
    program->Form1->show();
    program->FOptions->open();
    program->FormConnect->open();
    program->FormConnect->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText("5");
    // Starting a dial makes the carrier poll active, so closing must also stop it.
    ClickIn(program->FormConnect.get(), "Button1");  // dialling: the carrier poll runs
    ASSERT_TRUE(program->FormConnect->Timer()->isActive());

    bool timedOut = false;
    // The main window is closed on the first pass of the event loop. A 5000 ms watchdog exits with
    // 1, so a loop that never ends fails the test instead of hanging.
    QTimer::singleShot(0, program->Form1.get(), [this] { program->Form1->close(); });
    QTimer::singleShot(5000, program->Form1.get(), [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    // exec returning 0 shows that closing the main window ended the loop even with both dialogs
    // open, and the dial timer stopped.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(program->Form1->isVisible());
    EXPECT_FALSE(program->FOptions->isVisible());
    EXPECT_FALSE(program->FormConnect->isVisible());
    EXPECT_FALSE(program->FormConnect->Timer()->isActive());
}

TEST_F(Dialogs, TheFrameMonitorListsARead) {
    WithAdapter();
    Start();
    program->Form1->show();
    auto* open = program->Form1->findChild<QAction*>(QStringLiteral("NMonitor"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(Shown(open->text()), "Монитор обмена…");
    // Tracing is off until the monitor opens, on while it is open, and off again after it closes.
    EXPECT_FALSE(TraceIsSet());
    open->trigger();
    ASSERT_TRUE(program->FormMonitor);
    TFormMonitor& monitor = *program->FormMonitor;
    EXPECT_TRUE(monitor.isVisible());
    // Beside the main window, as the work area allows.
    const QRect m = program->Form1->frameGeometry(), work = program->Form1->screen()->availableGeometry();
    const ui::Rect at = ui::PlaceBeside({m.left(), m.top(), m.width(), m.height()}, monitor.frameGeometry().width(),
                                        monitor.frameGeometry().height(),
                                        {work.left(), work.top(), work.width(), work.height()});
    EXPECT_EQ(monitor.frameGeometry().topLeft(), QPoint(at.left, at.top));
    EXPECT_EQ(monitor.windowTitle(), "Монитор обмена");
    EXPECT_TRUE(TraceIsSet());

    QTest::mouseClick(program->Form1->findChild<QPushButton*>(QStringLiteral("BRead")), Qt::LeftButton);
    // One read yields 18 lines, 6 of which are "result OK" lines. The first line is the sent
    // request 00 03 F0 00 00 01 B6 DB.
    ASSERT_EQ(monitor.List()->count(), 18);
    int results = 0;
    for (int i = 0; i < 18; ++i) results += monitor.List()->item(i)->text().contains("] result   OK");
    EXPECT_EQ(results, 6);
    EXPECT_TRUE(monitor.List()->item(0)->text().contains("sent     00 03 F0 00 00 01 B6 DB"));

    // Copy puts the lines on the clipboard; Save writes them where the
    // dialog says (and tells when it cannot); Clear empties the list.
    ClickIn(&monitor, "BCopy");
    // Copy puts all 18 lines on the clipboard, each ending in a newline.
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 18);
    const std::string saved = (files.Folder() / "frames.txt").string();
    std::string offered;
    // This sink stands in for the save dialog. It records the suggested name and answers with a
    // path inside the test folder.
    ui::SetSaveDialogSink([&](const std::string& suggested) -> std::optional<std::string> {
        offered = suggested;
        return saved;
    });
    ClickIn(&monitor, "BSave");
    EXPECT_EQ(offered.rfind("monitor-", 0), 0u) << offered;
    const std::string text = test::FileText(saved);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
    EXPECT_NE(text.find("sent     00 03 F0 00 00 01 B6 DB\n"), std::string::npos);
    // A second sink answers with a path that cannot be written, so Save records a message instead
    // of writing.
    ui::SetSaveDialogSink([](const std::string&) -> std::optional<std::string> { return "/nonexistent/frames.txt"; });
    ClickIn(&monitor, "BSave");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text.rfind("Unable to write to /nonexistent/frames.txt", 0), 0u) << messages[0].text;
    // Messages are cleared so the final check can show that nothing more is reported.
    messages.clear();
    ClickIn(&monitor, "BClear");
    EXPECT_EQ(monitor.List()->count(), 0);

    // Closed, it lists nothing, and the traces are off.
    monitor.close();
    EXPECT_FALSE(TraceIsSet());
    QTest::mouseClick(program->Form1->findChild<QPushButton*>(QStringLiteral("BRead")), Qt::LeftButton);
    EXPECT_EQ(monitor.List()->count(), 0);
    EXPECT_TRUE(messages.empty());
}
