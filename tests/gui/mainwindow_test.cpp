// The main window offscreen: start-up state, enabling rules, the port menu
// and its INI file, and the commands against the simulated adapter.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Application.h"
#include "app/Messages.h"
#include "app/Unit1.h"
#include "dialogs/DeviceDialog.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "tests/support/Process.h"

using namespace tavrelo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the whole file as text. A missing file gives an empty string.
std::string FileText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A window on a temporary INI file, with every message recorded instead of
// shown.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        // The Russian locale gives a comma as decimal separator, as in the "2,5" and "42,5" that
        // the tests type.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        char tmpl[] = "/tmp/tavrelo-gui-XXXXXX";
        dir = mkdtemp(tmpl);
        // The INI path is only named here, not created, so Open without WriteIni is a first run
        // with no INI file.
        ini = dir / "tavrelo.ini";
        SetMessageSink([this](const Message& m) { messages.push_back(m); });
    }
    // The window goes first, while the sink and the port it uses still exist. Device-path
    // overrides are then cleared so that no mapping leaks into the next test.
    void TearDown() override {
        form.reset();
        SetMessageSink(nullptr);
        CurrentPort.reset();
        platform::ClearDevicePathOverrides();
        fs::remove_all(dir);
    }

    // The temporary stream replaces the whole file and closes at the end of the statement, so the
    // window reads complete contents.
    void WriteIni(const std::string& text) { std::ofstream(ini) << text; }

    // Starts a simulated adapter and maps COM1 to it.
    sim::AdapterSimulator& WithAdapter(sim::SimOptions options = {}) {
        // Starts a new simulator and rewrites the INI so port 1 is selected and COM1 maps to the
        // simulator's device. The returned simulator gives request counts and register contents.
        adapter = std::make_unique<sim::InProcessSimulator>(std::move(options));
        WriteIni("[Port]\nCOM=1\n\n[Devices]\nCOM1=" + adapter->DevicePath() + "\n");
        return adapter->Simulator();
    }

    TForm1& Open(const QString& iniPath = {}) {
        // An empty path means the fixture's own INI. Building the window reads that file and opens
        // the chosen port before the tests look at CurrentPort.
        form = std::make_unique<TForm1>(iniPath.isEmpty() ? QString::fromStdString(ini.string()) : iniPath);
        form->show();
        return *form;
    }

    template <typename T>
    T* Find(const char* name) {
        // A missing widget records a test failure but still returns null, so a later use of it
        // crashes the test.
        T* w = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* ButtonNamed(const char* name) { return Find<QPushButton>(name); }
    QRadioButton* RadioNamed(const char* name) { return Find<QRadioButton>(name); }
    TValEdit* Field(const char* name) { return Find<TValEdit>(name); }
    // The port items are COM11, COM21, COM31 and COM41.
    QAction* PortItem(int n) { return form->findChild<QAction*>(QStringLiteral("COM") + QString::number(n) + "1"); }

    void Click(const char* button) { QTest::mouseClick(ButtonNamed(button), Qt::LeftButton); }
    void ChoosePort(int n) {
        // trigger runs the same handler as choosing the item from the menu.
        PortItem(n)->trigger();
    }
    void Type(const char* field, const QString& text) {
        TValEdit* f = Field(field);
        // selectAll followed by typed keys replaces the text through real key events, so the
        // field's change rule runs on each key.
        f->selectAll();
        QTest::keyClicks(f, text);
    }

    // What the controls show, to see that a command changed nothing.
    std::string Snapshot() {
        std::string s;
        // Each radio adds its name, + or - for checked and e or d for enabled, so two snapshots
        // differ if any state changed.
        for (const char* r : {"RBMaster", "RBSlave", "RBNo", "RBEven", "RBOdd", "RGStopBit_0", "RGStopBit_1"})
            s += std::string(r) + (RadioNamed(r)->isChecked() ? "+" : "-") + (RadioNamed(r)->isEnabled() ? "e " : "d ");
        // Then the two field texts, the combo box index, and E or D for each of the three program
        // buttons.
        s += Field("VEAddress")->text().toStdString() + "|" + Field("VEMonTimeout")->text().toStdString() + "|";
        s += std::to_string(Find<QComboBox>("CBBaudRate")->currentIndex());
        for (const char* b : {"BProg1", "BProg2", "BProg3"}) s += ButtonNamed(b)->isEnabled() ? "E" : "D";
        return s;
    }

    fs::path dir, ini;
    std::vector<Message> messages;
    std::unique_ptr<sim::InProcessSimulator> adapter;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(Window, LayoutCaptionAndFixedSize) {
    Open();
    EXPECT_EQ(form->windowTitle(), "Tavrelo - Настройка адаптера ВЛК 62");
    EXPECT_EQ(form->centralWidget()->size(), QSize(476, 227));
    // Equal minimum and maximum sizes are what keep the window fixed.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

    struct Place {
        const char* name;
        QRect geometry;
        const char* text;
    };
    const Place places[] = {
        {"GroupBox2", {2, 10, 145, 119}, "Настройка Master/Slave"},
        {"GroupBox3", {150, 10, 167, 209}, "Настройка UART"},
        {"GroupBox4", {12, 48, 145, 77}, "Бит четности"},
        {"GroupBox5", {322, 10, 139, 117}, "Монитор"},
        {"RGStopBit", {12, 126, 143, 43}, "Количество стоп битов"},
    };
    for (const auto& p : places) {
        auto* g = Find<QGroupBox>(p.name);
        EXPECT_EQ(g->geometry(), p.geometry) << p.name;
        EXPECT_EQ(g->title(), QString::fromUtf8(p.text)) << p.name;
    }
    const Place buttons[] = {
        {"BProg1", {17, 84, 115, 25}, "Программировать"}, {"BProg2", {25, 174, 117, 25}, "Программировать"},
        {"BProg3", {10, 74, 117, 25}, "Программировать"}, {"BRead", {20, 146, 103, 25}, "Прочитать"},
        {"Button1", {20, 180, 103, 25}, "Выход"},
    };
    for (const auto& p : buttons) {
        EXPECT_EQ(ButtonNamed(p.name)->geometry(), p.geometry) << p.name;
        EXPECT_EQ(ButtonNamed(p.name)->text(), QString::fromUtf8(p.text)) << p.name;
    }
    EXPECT_EQ(Field("VEAddress")->geometry(), QRect(70, 56, 49, 21));
    EXPECT_EQ(Field("VEAddress")->UpLimit(), 247.0f);
    EXPECT_EQ(Field("VEMonTimeout")->geometry(), QRect(10, 44, 63, 21));
    EXPECT_EQ(Field("VEMonTimeout")->UpLimit(), 100.0f);
    EXPECT_EQ(Find<QLabel>("LAddress")->text(), "Адрес:");
    EXPECT_EQ(Find<QLabel>("Label2")->text(), "Таймаут, с:");

    auto* rates = Find<QComboBox>("CBBaudRate");
    ASSERT_EQ(rates->count(), 11);
    EXPECT_EQ(rates->itemText(0), "1200 бит/с");
    EXPECT_EQ(rates->itemText(10), "115200 бит/с");
    EXPECT_FALSE(rates->isEditable());

    EXPECT_EQ(form->PortMenu()->title(), "Порт связи");
    for (int n = 1; n <= 4; ++n) {
        ASSERT_NE(PortItem(n), nullptr);
        EXPECT_EQ(PortItem(n)->text(), QStringLiteral("COM%1").arg(n));
        EXPECT_EQ(PortItem(n)->data().toInt(), n);
    }

    // Keyboard order, group by group.
    auto next = [](QWidget* w) {
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    EXPECT_EQ(next(Field("VEAddress")), RadioNamed("RBMaster"));
    EXPECT_EQ(next(ButtonNamed("BProg1")), rates);
    EXPECT_EQ(next(rates), ButtonNamed("BProg2"));
    EXPECT_EQ(next(ButtonNamed("BProg2")), RadioNamed("RBEven"));
    EXPECT_EQ(next(RadioNamed("RBOdd")), RadioNamed("RGStopBit_0"));
    EXPECT_EQ(next(RadioNamed("RGStopBit_1")), ButtonNamed("BRead"));
    EXPECT_EQ(next(ButtonNamed("Button1")), Field("VEMonTimeout"));
    EXPECT_EQ(next(Field("VEMonTimeout")), ButtonNamed("BProg3"));
}

TEST_F(Window, StartUpState) {
    Open();
    // Index 5 is the rate shown at start-up. The tests use it again as the index expected after a
    // Read.
    EXPECT_EQ(Find<QComboBox>("CBBaudRate")->currentIndex(), 5);
    EXPECT_TRUE(RadioNamed("RBMaster")->isChecked());
    EXPECT_FALSE(RadioNamed("RBSlave")->isChecked());
    EXPECT_FALSE(Field("VEAddress")->isEnabled());
    EXPECT_FALSE(Find<QLabel>("LAddress")->isEnabled());
    EXPECT_TRUE(ButtonNamed("BProg1")->isEnabled());
    EXPECT_TRUE(RadioNamed("RBNo")->isChecked());
    EXPECT_TRUE(RadioNamed("RGStopBit_0")->isChecked());
    EXPECT_TRUE(ButtonNamed("BProg2")->isEnabled());
    // The time-out field starts empty and BProg3 keeps its enabled state.
    EXPECT_EQ(Field("VEMonTimeout")->text(), "");
    EXPECT_TRUE(ButtonNamed("BProg3")->isEnabled());
    EXPECT_TRUE(messages.empty());
}

TEST_F(Window, EnablingRules) {
    Open();
    // Two stop bits disable all three parity radios and check "No".
    QTest::mouseClick(RadioNamed("RGStopBit_1"), Qt::LeftButton);
    for (const char* r : {"RBNo", "RBEven", "RBOdd"}) EXPECT_FALSE(RadioNamed(r)->isEnabled()) << r;
    EXPECT_TRUE(RadioNamed("RBNo")->isChecked());
    QTest::mouseClick(RadioNamed("RGStopBit_0"), Qt::LeftButton);
    for (const char* r : {"RBNo", "RBEven", "RBOdd"}) EXPECT_TRUE(RadioNamed(r)->isEnabled()) << r;

    // Odd parity, then two stop bits: "Нет" is checked again.
    QTest::mouseClick(RadioNamed("RBOdd"), Qt::LeftButton);
    EXPECT_TRUE(RadioNamed("RBOdd")->isChecked());
    QTest::mouseClick(RadioNamed("RGStopBit_1"), Qt::LeftButton);
    EXPECT_TRUE(RadioNamed("RBNo")->isChecked());
    EXPECT_FALSE(RadioNamed("RBOdd")->isChecked());

    QTest::mouseClick(RadioNamed("RBSlave"), Qt::LeftButton);
    EXPECT_TRUE(Field("VEAddress")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("LAddress")->isEnabled());
    // Slave mode enables the address field, but BProg1 also needs a valid address, and an empty
    // one is not.
    EXPECT_FALSE(ButtonNamed("BProg1")->isEnabled());  // the address is still empty
    // 300 is above the 247 limit, so BProg1 stays disabled until "30" is typed.
    Type("VEAddress", "300");
    EXPECT_FALSE(ButtonNamed("BProg1")->isEnabled());
    Type("VEAddress", "30");
    EXPECT_TRUE(ButtonNamed("BProg1")->isEnabled());
    Type("VEAddress", "300");
    // Back in Master mode the address is unused, so BProg1 is enabled even though "300" is still
    // in the field.
    QTest::mouseClick(RadioNamed("RBMaster"), Qt::LeftButton);
    EXPECT_TRUE(ButtonNamed("BProg1")->isEnabled());
    EXPECT_FALSE(Field("VEAddress")->isEnabled());

    // 101 is above the 100 limit and disables BProg3. "2,5" is valid and enables it again.
    Type("VEMonTimeout", "101");
    EXPECT_FALSE(ButtonNamed("BProg3")->isEnabled());
    Type("VEMonTimeout", "2,5");
    EXPECT_TRUE(ButtonNamed("BProg3")->isEnabled());
}

TEST_F(Window, ProgrammaticChangesRunTheSameRules) {
    Open();
    // Checking in code runs the handler; checking again or unchecking runs nothing.
    SetRadioChecked(RadioNamed("RBSlave"), true);
    EXPECT_TRUE(Field("VEAddress")->isEnabled());
    EXPECT_FALSE(RadioNamed("RBMaster")->isChecked());
    // SetValue goes through the same change rule as typing, so BProg1 follows the value.
    Field("VEAddress")->SetValue(12);  // SetValue runs the field's change rule
    EXPECT_TRUE(ButtonNamed("BProg1")->isEnabled());
    // 250 is above 247, so the field shows empty and BProg1 is disabled.
    Field("VEAddress")->SetValue(250);
    EXPECT_EQ(Field("VEAddress")->text(), "");
    EXPECT_FALSE(ButtonNamed("BProg1")->isEnabled());

    auto* stop = form->findChild<TRadioGroup*>(QStringLiteral("RGStopBit"));
    // Disabling BProg2 by hand shows whether the handler ran. SetItemIndex(0) on an index already
    // 0 leaves it disabled, while SetItemIndex(1) runs the handler, which enables it and disables
    // the parity radios.
    ButtonNamed("BProg2")->setEnabled(false);
    stop->SetItemIndex(0);  // no change of index: no handler
    EXPECT_FALSE(ButtonNamed("BProg2")->isEnabled());
    stop->SetItemIndex(1);
    EXPECT_TRUE(ButtonNamed("BProg2")->isEnabled());
    EXPECT_FALSE(RadioNamed("RBEven")->isEnabled());
}

TEST_F(Window, FirstRunWithoutAnIniFileOpensCom1AndRemembersAChoiceAtOnce) {
    Open();
    // With no INI file, COM1 is chosen and its default device is /dev/ttyS0.
    EXPECT_TRUE(PortItem(1)->isChecked());
    ASSERT_TRUE(CurrentPort);
    EXPECT_EQ(CurrentPort->PortNumber, 1u);
    EXPECT_EQ(CurrentPort->DevicePath, "/dev/ttyS0");
    EXPECT_TRUE(messages.empty());  // a port that does not open says nothing here

    // The choice is written to the INI inside the menu handler itself, as the check right after it
    // shows.
    ChoosePort(3);
    EXPECT_TRUE(PortItem(3)->isChecked());
    EXPECT_FALSE(PortItem(1)->isChecked());
    EXPECT_EQ(CurrentPort->PortNumber, 3u);
    // On disk before the handler returned: a killed process keeps it.
    EXPECT_NE(FileText(ini).find("[Port]\nCOM=3"), std::string::npos) << FileText(ini);
}

TEST_F(Window, AnOutOfRangePortStartsOnCom1AndStaysInTheFile) {
    // 7 is outside ports 1 to 4, so COM1 is used, but the file keeps COM=7 until a port is chosen.
    // A non-numeric value also falls back to COM1.
    WriteIni("[Port]\nCOM=7\n");
    Open();
    EXPECT_TRUE(PortItem(1)->isChecked());
    EXPECT_EQ(CurrentPort->PortNumber, 1u);
    EXPECT_NE(FileText(ini).find("COM=7"), std::string::npos);
    ChoosePort(2);
    EXPECT_NE(FileText(ini).find("COM=2"), std::string::npos);

    form.reset();
    WriteIni("[Port]\nCOM=abc\n");
    Open();
    EXPECT_TRUE(PortItem(1)->isChecked());
    form.reset();
    WriteIni("[Port]\nCOM=4\n");
    Open();
    EXPECT_TRUE(PortItem(4)->isChecked());
    EXPECT_EQ(CurrentPort->PortNumber, 4u);
}

TEST_F(Window, ChoosingTheSelectedPortAgainReopensItAndSetsTheLinkUp) {
    sim::InProcessSimulator device;
    WriteIni("[Port]\nCOM=2\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");
    Open();
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);
    // A marker on the current port object. If it is gone after the choice, a new object was made.
    CurrentPort->BytesTransferred = 12345;  // marks the port object in use now
    // The file is changed to COM=9, so finding COM=2 after the choice shows the handler wrote the
    // choice again.
    WriteIni("[Port]\nCOM=9\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");

    ChoosePort(2);
    EXPECT_TRUE(PortItem(2)->isChecked());
    EXPECT_NE(CurrentPort->BytesTransferred, 12345u);  // a new port object
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);  // the old one let the device go
    EXPECT_NE(FileText(ini).find("COM=2"), std::string::npos);
    // The reopened port is set up for the link (9600 bit/s, one stop bit, a 500 ms total read
    // time-out), not left at its opening settings.
    platform::SerialSettings s;
    ASSERT_TRUE(platform::SerialGetSettings(CurrentPort->Handle, s));
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.StopBits, platform::StopBitsOne);
    platform::SerialTimeouts t;
    ASSERT_TRUE(platform::SerialGetTimeouts(CurrentPort->Handle, t));
    EXPECT_EQ(t.ReadTotalConstant, 500u);
}

TEST_F(Window, GeometryIsWrittenOnCloseAndNotRestored) {
    Open();
    form->move(40, 30);
    const QRect g = form->frameGeometry();
    // Button1 closes the window, and closing writes the frame's left, top, width and height under
    // [Position].
    Click("Button1");
    EXPECT_FALSE(form->isVisible());
    const std::string text = FileText(ini);
    EXPECT_NE(text.find("[Position]"), std::string::npos) << text;
    EXPECT_NE(text.find("Left=" + std::to_string(g.left())), std::string::npos) << text;
    EXPECT_NE(text.find("Top=" + std::to_string(g.top())), std::string::npos) << text;
    EXPECT_NE(text.find("Width=" + std::to_string(g.width())), std::string::npos) << text;
    EXPECT_NE(text.find("Height=" + std::to_string(g.height())), std::string::npos) << text;

    form.reset();
    // Position values in the file are not applied at start-up, so neither 321 nor 900 shows up.
    WriteIni("[Position]\nLeft=321\nTop=123\nWidth=900\nHeight=900\n");
    Open();
    EXPECT_NE(form->frameGeometry().left(), 321);
    EXPECT_NE(form->frameGeometry().width(), 900);
}

TEST_F(Window, AnIniFileThatCannotBeWrittenIsReportedAndTheWindowStillCloses) {
    // A folder where a file stands: nothing can be written below it, even by root.
    std::ofstream(dir / "blocker") << "x";
    const QString unwritable = QString::fromStdString((dir / "blocker" / "tavrelo.ini").string());
    Open(unwritable);
    // The failed INI write on close is reported once with the caption Tavrelo, and the window
    // still closes.
    form->close();
    EXPECT_FALSE(form->isVisible());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    EXPECT_EQ(messages[0].text, "Unable to write to " + unwritable + ".");
}

TEST_F(Window, APortChoiceWhoseIniWriteFailsIsReportedAndTheLinkStillSetUp) {
    sim::InProcessSimulator device;
    std::ofstream(dir / "blocker") << "x";
    const QString unwritable = QString::fromStdString((dir / "blocker" / "tavrelo.ini").string());
    Open(unwritable);
    // An override stands in for the [Devices] entry, since the INI cannot be written.
    platform::SetDevicePathOverride("COM3", device.DevicePath());  // no INI file to hold it
    ChoosePort(3);
    // The port choice still opens and sets up COM3 after the write error, which is reported once.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to write to " + unwritable + ".");
    EXPECT_TRUE(PortItem(3)->isChecked());
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);
    // Set up for the link, not left at its opening settings: a Read works.
    messages.clear();
    Click("BRead");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "10");
}

TEST_F(Window, ReadFillsEveryControl) {
    sim::SimOptions o;
    // Slave 17, 19200 bit/s (code 11, timer 7C FF), odd parity, 142 s (out of range: empty).
    o.registers = sim::ParseRegisters("F000=5300,F002=1100,F004=0B00,F006=0200,F008=7CFF,F00A=D007");
    // The registers map COM1 to the simulator, and a Read fills every control from the six values.
    // The time-out value is out of range, so the field shows empty and BProg3 is disabled.
    WithAdapter(o);
    Open();
    Click("BRead");
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(RadioNamed("RBSlave")->isChecked());
    EXPECT_FALSE(RadioNamed("RBMaster")->isChecked());
    EXPECT_TRUE(Field("VEAddress")->isEnabled());
    EXPECT_EQ(Field("VEAddress")->text(), "17");
    EXPECT_EQ(Find<QComboBox>("CBBaudRate")->currentIndex(), 5);
    EXPECT_TRUE(RadioNamed("RBOdd")->isChecked());
    EXPECT_TRUE(RadioNamed("RGStopBit_0")->isChecked());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "");
    EXPECT_FALSE(ButtonNamed("BProg3")->isEnabled());
    EXPECT_TRUE(ButtonNamed("BProg2")->isEnabled());
}

TEST_F(Window, ReadOfNoRateAndNoParityAndTwoStopBits) {
    sim::SimOptions o;
    o.registers = sim::ParseRegisters("F004=1700,F008=7CFF,F006=0300,F00A=1D00");  // no rate, no parity, 29 ticks
    WithAdapter(o);
    Open();
    Click("BRead");
    // With no rate, the combo box has no current item (-1), no parity radio is checked, and BProg2
    // is disabled.
    EXPECT_EQ(Find<QComboBox>("CBBaudRate")->currentIndex(), -1);
    for (const char* r : {"RBNo", "RBEven", "RBOdd"}) EXPECT_FALSE(RadioNamed(r)->isChecked()) << r;
    EXPECT_FALSE(ButtonNamed("BProg2")->isEnabled());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "2");

    // Program UART with no rate: nothing is sent.
    ButtonNamed("BProg2")->setEnabled(true);
    const int requests = adapter->Simulator().RequestCount();
    Click("BProg2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].text, "Illegal Parameter");
    EXPECT_EQ(adapter->Simulator().RequestCount(), requests);

    // The old simulator goes first, and the window is rebuilt after WithAdapter so it opens the
    // new device from the rewritten INI.
    adapter.reset();
    messages.clear();
    sim::SimOptions two;
    two.registers = sim::ParseRegisters("F006=0400");
    WithAdapter(two);
    form.reset();
    Open();
    Click("BRead");
    // Two stop bits from the device also force "No" parity and disable the parity radios.
    EXPECT_TRUE(RadioNamed("RGStopBit_1")->isChecked());
    EXPECT_TRUE(RadioNamed("RBNo")->isChecked());
    EXPECT_FALSE(RadioNamed("RBNo")->isEnabled());
}

TEST_F(Window, AFailedReadChangesNothing) {
    sim::SimOptions o;
    // An exception on the first register stops the Read after one request and leaves every control
    // as it was.
    o.exceptions[0xF000] = 2;
    auto& sim = WithAdapter(o);
    Open();
    const std::string before = Snapshot();
    Click("BRead");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Error");
    EXPECT_EQ(messages[0].text, "Ex 02 ILLEGAL DATA ADDRESS");
    EXPECT_EQ(sim.RequestCount(), 1);
    EXPECT_EQ(Snapshot(), before);

    adapter.reset();
    messages.clear();
    sim::SimOptions late;
    // An error on the last of the six reads still changes nothing, so the controls are only set
    // after all six reads succeed.
    late.exceptions[0xF00A] = 4;  // the last of the six
    WithAdapter(late);
    form.reset();
    Open();
    const std::string again = Snapshot();
    Click("BRead");
    EXPECT_EQ(messages.at(0).text, "Ex 04 SLAVE DEVICE FAILURE");
    EXPECT_EQ(Snapshot(), again);
}

TEST_F(Window, MasterWritesOnceAndSlaveTwice) {
    auto& sim = WithAdapter();
    Open();
    Click("BProg1");
    EXPECT_TRUE(messages.empty());
    // Master mode writes only F000, which is one request.
    EXPECT_EQ(sim.RequestCount(), 1);
    EXPECT_EQ(sim.Registers().at(0xF000), (sim::RegisterBytes{0x4D, 0x00}));

    QTest::mouseClick(RadioNamed("RBSlave"), Qt::LeftButton);
    // In Slave mode both F000 and the address at F002 are written, two more requests, and 42,5 is
    // stored as 42.
    Type("VEAddress", "42,5");  // rounds halves to even
    Click("BProg1");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(sim.RequestCount(), 3);
    EXPECT_EQ(sim.Registers().at(0xF000), (sim::RegisterBytes{0x53, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF002), (sim::RegisterBytes{42, 0x00}));
}

TEST_F(Window, ProgramUartWritesItsThreeRegisters) {
    auto& sim = WithAdapter();
    Open();
    // Rate index 3 with even parity is written as three registers, F004, F006 and F008.
    Find<QComboBox>("CBBaudRate")->setCurrentIndex(3);
    QTest::mouseClick(RadioNamed("RBEven"), Qt::LeftButton);
    Click("BProg2");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(sim.Registers().at(0xF004), (sim::RegisterBytes{0x17, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF006), (sim::RegisterBytes{0x01, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF008), (sim::RegisterBytes{0xF8, 0xFE}));
}

TEST_F(Window, MonitorSecondsRoundHalvesToEven) {
    auto& sim = WithAdapter();
    Open();
    // 2,5 s is stored as 29 in F00A and 3,5 s as 57.
    Type("VEMonTimeout", "2,5");
    Click("BProg3");
    EXPECT_EQ(sim.Registers().at(0xF00A), (sim::RegisterBytes{29, 0x00}));
    Type("VEMonTimeout", "3.5");  // the full stop types as the comma
    Click("BProg3");
    EXPECT_EQ(sim.Registers().at(0xF00A), (sim::RegisterBytes{57, 0x00}));
    EXPECT_TRUE(messages.empty());
}

TEST_F(Window, ProgramMonitorWithAnEmptyFieldIsStoppedByTheGeneralErrorHandler) {
    auto& sim = WithAdapter();
    Open();
    // An empty time-out field still leaves BProg3 enabled at start-up. The click fails in the
    // conversion, before any request.
    ASSERT_TRUE(ButtonNamed("BProg3")->isEnabled());
    Click("BProg3");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    EXPECT_EQ(messages[0].text, "Invalid floating point operation.");
    EXPECT_EQ(sim.RequestCount(), 0);
}

TEST_F(Window, NoAdapterGivesComIoErrorOnceTheFirstReplyTimesOut) {
    sim::SimOptions o;
    o.silent = true;
    WithAdapter(o);
    Open();
    // With no answer from the adapter, the first request fails, the elapsed time is measured
    // around the click, and no control changes.
    const std::string before = Snapshot();
    const auto t0 = Clock::now();
    Click("BRead");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "COM I/O Error");
    // The first request's header time-out, 2 x 2 + 500 ms, ends the Read.
    EXPECT_GE(ms, 504.0);
    EXPECT_LT(ms, 3000.0);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Window, APortHeldByAnotherProgramNamesItUnderComIoError) {
    WithAdapter();
    // Another program holds the adapter's device, with the lock this
    // program takes too.
    const std::string device = adapter->DevicePath();
    // flock takes the device's lock with no child fork and then runs sleep, so sleep is the
    // process the message is expected to name.
    test::Background holder({"/usr/bin/flock", "--exclusive", "--no-fork", device, "/usr/bin/sleep", "30"});
    // Polls for up to about 3 s, until opening the device fails, which shows the holder has the
    // lock before the window opens.
    for (int i = 0; i < 300; ++i) {
        platform::SerialHandle probe = platform::SerialOpen(device);
        if (probe == platform::kInvalidSerialHandle) break;
        platform::SerialClose(probe);
        QTest::qWait(10);
    }
    Open();
    Click("BRead");
    holder.Stop();
    ASSERT_EQ(messages.size(), 1u);
    // The message has three lines: the general error, the system's reason for the failed open, and
    // the process that also holds the port.
    const QStringList lines = messages[0].text.split('\n');
    ASSERT_EQ(lines.size(), 3) << messages[0].text.toStdString();
    EXPECT_EQ(lines[0], "COM I/O Error");
    EXPECT_EQ(lines[1], QString::fromStdString("cannot open " + device + ": Device or resource busy"));
    EXPECT_TRUE(lines[2].startsWith("the port is also open in ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("sleep, pid %1").arg(holder.Pid()))) << lines[2].toStdString();
}

TEST_F(Window, APortThatDidNotOpenSaysWhyUnderComIoError) {
    WriteIni("[Devices]\nCOM1=/nonexistent/ttyUSB9\n");
    Open();
    Click("BRead");
    ASSERT_EQ(messages.size(), 1u);
    // A path that does not exist is opened at start-up without a message, and the Read reports the
    // system's reason under COM I/O Error.
    EXPECT_EQ(messages[0].text, "COM I/O Error\ncannot open /nonexistent/ttyUSB9: No such file or directory");
}

TEST_F(Window, TheIniFileIsReadAsWindowsReadsItAndKeptByteForByte) {
    // CRLF line ends, comment lines, a lower-case section and key, spaces around the value and
    // unrelated sections must all survive a port change unchanged.
    const std::string before =
        "; my adapter\r\n[port]\r\ncom = 3 \r\n\r\n[Devices]\r\nCOM1=\\\\.\\COM12\r\n"
        "COM2=/dev/serial/by-id/usb-FTDI_A,B-if00\r\n# notes\r\n[Other]\r\nPath=C:\\Temp\\x";
    WriteIni(before);
    Open();
    EXPECT_TRUE(PortItem(3)->isChecked());  // names are matched without regard to case
    EXPECT_EQ(platform::ResolveDevicePath("COM1"), "\\\\.\\COM12");
    EXPECT_EQ(platform::ResolveDevicePath("COM2"), "/dev/serial/by-id/usb-FTDI_A,B-if00");
    EXPECT_EQ(PortItem(2)->toolTip(), "/dev/serial/by-id/usb-FTDI_A,B-if00");
    ChoosePort(4);
    std::string expected = before;
    // Only the value changes: the 7 characters "com = 3" become "com = 4", and every other byte
    // stays.
    expected.replace(expected.find("com = 3"), 7, "com = 4");
    EXPECT_EQ(FileText(ini), expected);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Window, ADeviceChosenForThePortIsStoredAndTheReadGoesToIt) {
    sim::InProcessSimulator device;
    WriteIni("[Port]\nCOM=2\n");
    Open();
    std::uint32_t askedFor = 0;
    std::string shown;
    // The picker is replaced so the test can answer for the user. It is asked for port 2 with that
    // port's default device, /dev/ttyS1.
    form->SetDevicePicker([&](QWidget*, std::uint32_t port, const std::string& current) -> std::optional<std::string> {
        askedFor = port;
        shown = current;
        return device.DevicePath();
    });
    form->findChild<QAction*>(QStringLiteral("NDevice"))->trigger();
    EXPECT_EQ(askedFor, 2u);
    EXPECT_EQ(shown, "/dev/ttyS1");
    // The chosen device is appended as a new [Devices] section and the port is reopened on it. A
    // Read then makes its six requests there.
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=2\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
    EXPECT_EQ(PortItem(2)->toolTip(), QString::fromStdString(device.DevicePath()));
    Click("BRead");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Field("VEMonTimeout")->text(), "10");
    EXPECT_EQ(device.Simulator().RequestCount(), 6);

    // Cancelling changes nothing.
    form->SetDevicePicker([](QWidget*, std::uint32_t, const std::string&) { return std::optional<std::string>(); });
    form->findChild<QAction*>(QStringLiteral("NDevice"))->trigger();
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
}

TEST(DeviceDialog, OffersThePortsAndTheirStableNames) {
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
    // Each list entry shows the device and its description, joined by a dash.
    EXPECT_EQ(list->item(1)->text(), "/dev/ttyUSB0 — FT232R USB UART (FTDI)");
    EXPECT_EQ(edit->text(), "/dev/ttyS2");
    list->setCurrentRow(1);
    // A row with a stable link yields that link, and a row without one yields the device. Typed
    // text is trimmed and takes over from the list.
    EXPECT_EQ(dialog.Device(), ports[1].stableLink);  // survives replugging
    list->setCurrentRow(0);
    EXPECT_EQ(dialog.Device(), "/dev/ttyS0");
    edit->setText("  /dev/ttyACM3 ");
    EXPECT_EQ(dialog.Device(), "/dev/ttyACM3");
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("BOk")), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The port in use is marked when the list has it.
    TFormDevice again(1, ports[1].stableLink, ports);
    EXPECT_EQ(again.findChild<QListWidget*>(QStringLiteral("LBPorts"))->currentRow(), 1);
}

TEST(MessageBoxes, ShowTheirTextAsPlainText) {
    auto box = MakeMessageBox(nullptr, MessageKind::Error, QStringLiteral("Tavrelo"), QStringLiteral("'<b>12</b>' is bad"));
    // Plain text format shows the markup in a message as literal characters.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "'<b>12</b>' is bad");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), "Tavrelo");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}

TEST(GeneralErrorHandler, AddsAFullStopAfterALetterOrDigit) {
    // A full stop is added only when the text ends in a letter or digit, so "Done." and a text
    // ending in a quote stay as they are.
    EXPECT_EQ(ExceptionText("Unable to write to /x/y.ini"), "Unable to write to /x/y.ini.");
    EXPECT_EQ(ExceptionText("'abc' is not a valid integer value"), "'abc' is not a valid integer value.");
    EXPECT_EQ(ExceptionText("Code 7"), "Code 7.");
    EXPECT_EQ(ExceptionText("Done."), "Done.");
    EXPECT_EQ(ExceptionText("Value: '12x'"), "Value: '12x'");
}
