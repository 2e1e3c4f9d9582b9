// The main window's rules against a view that records what they show:
// start-up state, enabling rules, the port menu and its INI file, and the
// commands against the simulated adapter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/SerialDevice.h"
#include "platform/SerialPorts.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "tests/support/FakeViews.h"
#include "tests/support/Process.h"
#include "tests/support/Files.h"
#include "tests/support/NetPeer.h"
#include "tests/support/AdapterWindowTest.h"
#include "ui/DeviceDialog.h"
#include "ui/Unit1.h"

using namespace tavrelo;
using ui::Control;
namespace fs = std::filesystem;
using tavrelo::test::FileText;
using tavrelo::test::WriteText;
using Clock = std::chrono::steady_clock;

namespace {

class Window : public test::AdapterWindowTest {
protected:
    // Every test parses decimal fields with a comma, so "2,5" means 2.5 and "42,5" means 42.5
    // whatever the machine's locale.
    void SetUp() override { ui::SetDecimalSeparatorSource([] { return std::string(","); }); }

    // A new window on the view, shown as a front end shows it.
    ui::TForm1& Open(const std::string& iniPath = {}) {
        // The old window is destroyed before the view it was built on is replaced, so it never
        // outlives or sees a reset view. An empty path means the fixture's own INI file.
        form.reset();
        view = test::FakeForm1View{};
        form = std::make_unique<ui::TForm1>(view, iniPath.empty() ? ini.string() : iniPath);
        // FormShow runs through Act like any user action, so an error during start-up reaches the
        // recorded messages rather than failing the test.
        Act([this] { form->FormShow(); });
        return *form;
    }

    // What a front end does with a user's action: runs it where an error
    // reaches the general error handler.
    template <typename F>
    void Act(F&& f) {
        test::Guarded(view, std::forward<F>(f));
    }
    void Click(Control c) {
        Act([&] { form->Clicked(c); });
    }
    void Type(Control field, const std::string& text) {
        (field == Control::VEAddress ? view.address : view.monitor).text = text;
        Act([&] { form->TextChanged(field); });
    }

    // What the controls show, to see that a command changed nothing.
    std::string Snapshot() {
        std::string s;
        // Each radio adds a checked mark and an enabled mark, for example "+e " for a checked,
        // enabled Master and "-d " for a disabled parity choice.
        for (Control r : {Control::RBMaster, Control::RBSlave, Control::RBNo, Control::RBEven, Control::RBOdd,
                          Control::RGStopBit_0, Control::RGStopBit_1})
            s += std::string(form->Checked(r) ? "+" : "-") + (form->Enabled(r) ? "e " : "d ");
        // The two field texts and the baud-rate index follow, then one letter per program button,
        // such as "E" for enabled, so any visible change alters the string.
        s += view.address.text + "|" + view.monitor.text + "|" + std::to_string(form->BaudRateIndex());
        for (Control b : {Control::BProg1, Control::BProg2, Control::BProg3}) s += form->Enabled(b) ? "E" : "D";
        return s;
    }
    const std::vector<test::RecordedMessage>& Messages() const { return view.messages; }

    test::FakeForm1View view;
    std::unique_ptr<ui::TForm1> form;
};

}  // namespace

TEST_F(Window, StartUpState) {
    Open();
    // Index 5 is the start-up rate, and the view's list shows the same index as the window.
    EXPECT_EQ(form->BaudRateIndex(), 5);
    EXPECT_EQ(view.itemIndex, 5);
    EXPECT_TRUE(form->Checked(Control::RBMaster));
    EXPECT_TRUE(view.checked[Control::RBMaster]);
    EXPECT_FALSE(form->Checked(Control::RBSlave));
    EXPECT_FALSE(form->Enabled(Control::VEAddress));
    EXPECT_FALSE(view.address.enabled);
    EXPECT_FALSE(view.enabled[Control::LAddress]);
    EXPECT_TRUE(form->Enabled(Control::BProg1));
    EXPECT_TRUE(form->Checked(Control::RBNo));
    EXPECT_TRUE(form->Checked(Control::RGStopBit_0));
    EXPECT_TRUE(view.checked[Control::RGStopBit_0]);
    EXPECT_TRUE(form->Enabled(Control::BProg2));
    // The time-out field starts empty and BProg3 keeps its enabled state.
    EXPECT_EQ(view.monitor.text, "");
    // BProg3 stays enabled even though its field is empty; clicking it in that state is covered by
    // ProgramMonitorWithAnEmptyFieldIsStoppedByTheGeneralErrorHandler.
    EXPECT_TRUE(form->Enabled(Control::BProg3));
    EXPECT_GE(view.repaints, 1);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Window, EnablingRules) {
    Open();
    // Two stop bits disable all three parity choices but leave "Нет" checked.
    Click(Control::RGStopBit_1);
    for (Control r : {Control::RBNo, Control::RBEven, Control::RBOdd}) EXPECT_FALSE(view.enabled[r]);
    EXPECT_TRUE(form->Checked(Control::RBNo));
    Click(Control::RGStopBit_0);
    for (Control r : {Control::RBNo, Control::RBEven, Control::RBOdd}) EXPECT_TRUE(view.enabled[r]);

    // Odd parity, then two stop bits: "Нет" is checked again.
    Click(Control::RBOdd);
    EXPECT_TRUE(form->Checked(Control::RBOdd));
    EXPECT_FALSE(view.checked[Control::RBNo]);
    Click(Control::RGStopBit_1);
    EXPECT_TRUE(form->Checked(Control::RBNo));
    EXPECT_FALSE(view.checked[Control::RBOdd]);

    Click(Control::RBSlave);
    EXPECT_TRUE(view.address.enabled);
    EXPECT_TRUE(view.enabled[Control::LAddress]);
    // Slave mode requires an address before Program Mode is enabled.
    EXPECT_FALSE(form->Enabled(Control::BProg1));  // the address is still empty
    Type(Control::VEAddress, "300");
    // 300 is out of range, so Program Mode stays disabled; 30 enables it.
    EXPECT_FALSE(view.enabled[Control::BProg1]);
    Type(Control::VEAddress, "30");
    EXPECT_TRUE(view.enabled[Control::BProg1]);
    Type(Control::VEAddress, "300");
    // Back in Master mode the address is not needed, so the out-of-range 300 left in the field
    // does not disable BProg1.
    Click(Control::RBMaster);
    EXPECT_TRUE(view.enabled[Control::BProg1]);
    EXPECT_FALSE(view.address.enabled);

    // 101 is out of range for the time-out and disables BProg3; "2,5" is in range and enables it
    // again.
    Type(Control::VEMonTimeout, "101");
    EXPECT_FALSE(view.enabled[Control::BProg3]);
    Type(Control::VEMonTimeout, "2,5");
    EXPECT_TRUE(view.enabled[Control::BProg3]);

    // A disabled control does not act.
    Click(Control::RGStopBit_1);
    // RBEven is disabled after two stop bits, so the click must leave "Нет" checked.
    Click(Control::RBEven);
    EXPECT_TRUE(form->Checked(Control::RBNo));
}

TEST_F(Window, ProgrammaticChangesRunTheSameRules) {
    Open();
    // Checking in code runs the handler; checking again or unchecking runs nothing.
    form->SetRadioChecked(Control::RBSlave, true);
    EXPECT_TRUE(view.address.enabled);
    EXPECT_FALSE(form->Checked(Control::RBMaster));
    EXPECT_FALSE(view.checked[Control::RBMaster]);
    // Setting the value in code goes through the same range rule as typing: 12 enables BProg1,
    // while 250 empties the field and disables it again.
    form->Field(Control::VEAddress).SetValue(12);  // SetValue runs the field's change rule
    EXPECT_TRUE(view.enabled[Control::BProg1]);
    form->Field(Control::VEAddress).SetValue(250);
    EXPECT_EQ(view.address.text, "");
    EXPECT_FALSE(view.enabled[Control::BProg1]);
    // The repaint count serves as a sign that no handler ran.
    const int repaints = view.repaints;
    form->SetRadioChecked(Control::RBSlave, true);  // already checked: nothing runs
    EXPECT_EQ(view.repaints, repaints);
    form->SetRadioChecked(Control::RBSlave, false);  // unchecking runs nothing either
    EXPECT_EQ(view.repaints, repaints);
    EXPECT_FALSE(view.checked[Control::RBSlave]);

    // BProg2 is cleared by hand so that only a handler run can set it back; index 0 is already
    // current, so it stays cleared.
    view.enabled[Control::BProg2] = false;
    form->SetStopBitIndex(0);  // no change of index: no handler
    EXPECT_FALSE(view.enabled[Control::BProg2]);
    form->SetStopBitIndex(1);
    EXPECT_TRUE(view.enabled[Control::BProg2]);
    // Index 1 is two stop bits, which disables parity just as a click does.
    EXPECT_FALSE(view.enabled[Control::RBEven]);
}

TEST_F(Window, FirstRunWithoutAnIniFileOpensCom1AndRemembersAChoiceAtOnce) {
    Open();
    EXPECT_TRUE(form->Checked(Control::COM11));
    EXPECT_TRUE(view.checked[Control::COM11]);
    ASSERT_TRUE(CurrentPort);
    EXPECT_EQ(CurrentPort->PortNumber, 1u);
    // With no INI file, port 1 maps to the default device path, and each menu item's tip shows its
    // path.
    EXPECT_EQ(CurrentPort->DevicePath, "/dev/ttyS0");
    EXPECT_EQ(view.tips[Control::COM21], "/dev/ttyS1");
    EXPECT_TRUE(Messages().empty());  // a port that does not open says nothing here

    Click(Control::COM31);
    EXPECT_TRUE(view.checked[Control::COM31]);
    EXPECT_FALSE(view.checked[Control::COM11]);
    EXPECT_EQ(CurrentPort->PortNumber, 3u);
    // On disk before the handler returned: a killed process keeps it.
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=3\n");
}

TEST_F(Window, APortNumberThatIsNoneOfTheFourStartsOnCom1AndStaysInTheFile) {
    struct Case {
        const char* ini;
        std::uint32_t port;
    };
    // Each INI text is paired with the port it should start on. Values that are not one of the
    // four ports, including one followed by "; two", start on COM1. Names match regardless of
    // case, and "$3" is read as 3.
    const Case cases[] = {
        {"[Port]\nCOM=7\n", 1}, {"[Port]\nCOM=abc\n", 1}, {"[Port]\nCOM=0\n", 1},
        {"[Port]\nCOM=4\n", 4}, {"[port]\ncom=$3\n", 3},  {"[Port]\nCOM=2 ; two\n", 1},
    };
    for (const auto& c : cases) {
        WriteIni(c.ini);
        Open();
        EXPECT_TRUE(form->Checked(ui::PortItem(c.port))) << c.ini;
        EXPECT_EQ(CurrentPort->PortNumber, c.port) << c.ini;
        // Opening never rewrites the file, even when its value was not usable.
        EXPECT_EQ(FileText(ini), c.ini);
    }
    // Only a port choice replaces the unusable value.
    WriteIni("[Port]\nCOM=7\n");
    Open();
    Click(Control::COM21);
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=2\n");
}

TEST_F(Window, ChoosingTheSelectedPortAgainReopensItAndSetsTheLinkUp) {
    sim::InProcessSimulator device;
    WriteIni("[Port]\nCOM=2\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");
    Open();
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);
    // The counter marks this port object, so a changed value after the click shows that a new
    // object was made.
    CurrentPort->BytesTransferred = 12345;  // marks the port object in use now
    // The file on disk now names COM9 while the menu still shows COM2, so choosing COM2 has to
    // write COM=2 again. The [Devices] mapping must survive that rewrite.
    WriteIni("[Port]\nCOM=9\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");

    // COM2 is already checked, yet the click still reopens the port.
    Click(Control::COM21);
    EXPECT_TRUE(form->Checked(Control::COM21));
    EXPECT_NE(CurrentPort->BytesTransferred, 12345u);                // a new port object
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);  // the old one let the device go
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=2\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");
    // After reopening, the link is set to 9600 bit/s, one stop bit and a 500 ms total read
    // constant, not left at whatever the open produced.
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
    view.frame = {40, 30, 482, 273};
    // Button1 closes the window, and Closing is what writes the [Position] section with the
    // frame's four values.
    Click(Control::Button1);
    EXPECT_TRUE(view.closed);
    form->Closing();
    EXPECT_EQ(FileText(ini), "[Position]\nLeft=40\nTop=30\nWidth=482\nHeight=273\n");

    // The stored geometry differs from the view's default, so an unchanged left of 120 shows it
    // was not applied.
    WriteIni("[Position]\nLeft=321\nTop=123\nWidth=900\nHeight=900\n");
    Open();
    EXPECT_EQ(view.frame.left, 120);  // where the system put it
    EXPECT_EQ(view.frame.width, 482);
}

TEST_F(Window, AWindowBeyondTheDesktopComesBackOntoIt) {
    // The window is built directly rather than through Open, so the frame and the desktop can be
    // set before FormShow runs. A frame at 3000,2000 lies outside a 1920x1080 desktop and is moved
    // to its top-left corner.
    view.frame = {3000, 2000, 482, 273};
    form = std::make_unique<ui::TForm1>(view, ini.string());
    view.desktop = {0, 0, 1920, 1080};
    form->FormShow();
    EXPECT_EQ(view.frame.left, 0);
    EXPECT_EQ(view.frame.top, 0);
}

TEST_F(Window, AnIniFileThatCannotBeWrittenIsReportedAndTheWindowStillCloses) {
    // A file where the folder should be: nothing can be written below it, even by root.
    std::ofstream(files.Folder() / "blocker") << "x";
    const std::string unwritable = (files.Folder() / "blocker" / "tavrelo.ini").string();
    Open(unwritable);
    // Closing reports the failure once, with the program's caption, and does not stop the close.
    form->Closing();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Tavrelo");
    EXPECT_EQ(Messages()[0].text, "Unable to write to " + unwritable + ".");
    form->Closing();  // the file is let go: a second close says nothing
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(Window, APortChoiceWhoseIniWriteFailsIsReportedAndTheLinkStillSetUp) {
    sim::InProcessSimulator device;
    std::ofstream(files.Folder() / "blocker") << "x";
    const std::string unwritable = (files.Folder() / "blocker" / "tavrelo.ini").string();
    Open(unwritable);
    // The override gives COM3 its device in memory because the INI file cannot record a mapping.
    platform::SetDevicePathOverride("COM3", device.DevicePath());  // no INI file to hold it
    // The failed write is reported, but the port change and link setup still happen.
    Click(Control::COM31);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, "Unable to write to " + unwritable + ".");
    EXPECT_TRUE(form->Checked(Control::COM31));
    ASSERT_NE(CurrentPort->Handle, platform::kInvalidSerialHandle);
    // Set up for the link, not left at its opening settings: a Read works.
    view.messages.clear();
    Click(Control::BRead);
    EXPECT_TRUE(Messages().empty());
    // "10" is the time-out that the simulator reports by default, so the Read went through a port
    // with working settings.
    EXPECT_EQ(view.monitor.text, "10");
}

TEST_F(Window, ReadFillsEveryControl) {
    sim::SimOptions o;
    // Slave 17, 19200 bit/s (code 11, timer 7C FF), odd parity, 142 s (out of range: empty).
    o.registers = sim::ParseRegisters("F000=5300,F002=1100,F004=0B00,F006=0200,F008=7CFF,F00A=D007");
    WithAdapter(o);
    Open();
    Click(Control::BRead);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(view.checked[Control::RBSlave]);
    EXPECT_FALSE(view.checked[Control::RBMaster]);
    EXPECT_TRUE(view.address.enabled);
    EXPECT_EQ(view.address.text, "17");
    // The baud-rate list shows index 5 for the rate read.
    EXPECT_EQ(view.itemIndex, 5);
    EXPECT_TRUE(view.checked[Control::RBOdd]);
    EXPECT_TRUE(view.checked[Control::RGStopBit_0]);
    EXPECT_EQ(view.monitor.text, "");
    EXPECT_FALSE(view.enabled[Control::BProg3]);
    EXPECT_TRUE(view.enabled[Control::BProg2]);
}

TEST_F(Window, ReadOfNoRateAndNoParityAndTwoStopBits) {
    sim::SimOptions o;
    // With no rate read, the list shows index -1, no parity radio is checked, and Program UART is
    // disabled.
    o.registers = sim::ParseRegisters("F004=1700,F008=7CFF,F006=0300,F00A=1D00");  // no rate, no parity, 29 ticks
    WithAdapter(o);
    Open();
    Click(Control::BRead);
    EXPECT_EQ(view.itemIndex, -1);
    for (Control r : {Control::RBNo, Control::RBEven, Control::RBOdd}) EXPECT_FALSE(view.checked[r]);
    EXPECT_FALSE(view.enabled[Control::BProg2]);
    // 29 ticks are shown as "2".
    EXPECT_EQ(view.monitor.text, "2");

    // The next click in the stop-bit group enables Program UART with no rate:
    // nothing is sent.
    Click(Control::RGStopBit_1);
    Click(Control::RGStopBit_0);
    ASSERT_TRUE(form->Enabled(Control::BProg2));
    const int requests = adapter->Simulator().RequestCount();
    Click(Control::BProg2);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Error");
    EXPECT_EQ(Messages()[0].text, "Illegal Parameter");
    // The missing rate is caught before any request goes out, so the request count does not
    // change.
    EXPECT_EQ(adapter->Simulator().RequestCount(), requests);

    // The old adapter is released before a new one is set up with only F006 given, which reads as
    // two stop bits.
    adapter.reset();
    sim::SimOptions two;
    two.registers = sim::ParseRegisters("F006=0400");
    WithAdapter(two);
    Open();
    Click(Control::BRead);
    EXPECT_TRUE(view.checked[Control::RGStopBit_1]);
    EXPECT_TRUE(view.checked[Control::RBNo]);
    // With two stop bits, "Нет" is checked and parity is locked.
    EXPECT_FALSE(view.enabled[Control::RBNo]);
}

TEST_F(Window, AFailedReadChangesNothing) {
    sim::SimOptions o;
    // Exception code 2 is raised on the first register, so the Read stops after a single request.
    o.exceptions[0xF000] = 2;
    auto& sim = WithAdapter(o);
    Open();
    const std::string before = Snapshot();
    Click(Control::BRead);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Error");
    EXPECT_EQ(Messages()[0].text, "Ex 02 ILLEGAL DATA ADDRESS");
    EXPECT_EQ(sim.RequestCount(), 1);
    // A failed Read leaves every control exactly as it was.
    EXPECT_EQ(Snapshot(), before);

    adapter.reset();
    sim::SimOptions late;
    // The failure comes only on the sixth register, after five good replies, yet nothing read
    // earlier is applied.
    late.exceptions[0xF00A] = 4;  // the last of the six
    WithAdapter(late);
    Open();
    const std::string again = Snapshot();
    Click(Control::BRead);
    EXPECT_EQ(Messages().at(0).text, "Ex 04 SLAVE DEVICE FAILURE");
    EXPECT_EQ(Snapshot(), again);
}

TEST_F(Window, MasterWritesOnceAndSlaveTwice) {
    auto& sim = WithAdapter();
    Open();
    Click(Control::BProg1);
    EXPECT_TRUE(Messages().empty());
    // Master mode writes only F000.
    EXPECT_EQ(sim.RequestCount(), 1);
    EXPECT_EQ(sim.Registers().at(0xF000), (sim::RegisterBytes{0x4D, 0x00}));

    Click(Control::RBSlave);
    // 42.5 rounds to the even neighbour, 42.
    Type(Control::VEAddress, "42,5");  // rounds halves to even
    Click(Control::BProg1);
    EXPECT_TRUE(Messages().empty());
    // Slave mode writes F000 and then the address to F002, so the count goes from 1 to 3.
    EXPECT_EQ(sim.RequestCount(), 3);
    EXPECT_EQ(sim.Registers().at(0xF000), (sim::RegisterBytes{0x53, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF002), (sim::RegisterBytes{42, 0x00}));
}

TEST_F(Window, ProgramUartWritesItsThreeRegisters) {
    auto& sim = WithAdapter();
    Open();
    // Rate index 3 with even parity is written as one value to each of F004, F006 and F008.
    form->Selected(Control::CBBaudRate, 3);
    Click(Control::RBEven);
    Click(Control::BProg2);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(sim.Registers().at(0xF004), (sim::RegisterBytes{0x17, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF006), (sim::RegisterBytes{0x01, 0x00}));
    EXPECT_EQ(sim.Registers().at(0xF008), (sim::RegisterBytes{0xF8, 0xFE}));
}

TEST_F(Window, MonitorSecondsRoundHalvesToEven) {
    auto& sim = WithAdapter();
    Open();
    // 2.5 s is written as 29 and 3.5 s as 57 to F00A.
    Type(Control::VEMonTimeout, "2,5");
    Click(Control::BProg3);
    EXPECT_EQ(sim.Registers().at(0xF00A), (sim::RegisterBytes{29, 0x00}));
    Type(Control::VEMonTimeout, "3,5");
    Click(Control::BProg3);
    EXPECT_EQ(sim.Registers().at(0xF00A), (sim::RegisterBytes{57, 0x00}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Window, ProgramMonitorWithAnEmptyFieldIsStoppedByTheGeneralErrorHandler) {
    auto& sim = WithAdapter();
    Open();
    ASSERT_TRUE(form->Enabled(Control::BProg3));
    // An empty field fails to convert to a number. The general error handler reports it under the
    // program's caption, and no request is sent.
    Click(Control::BProg3);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Tavrelo");
    EXPECT_EQ(Messages()[0].text, "Invalid floating point operation.");
    EXPECT_EQ(sim.RequestCount(), 0);
}

TEST_F(Window, NoAdapterGivesComIoErrorOnceTheFirstReplyTimesOut) {
    sim::SimOptions o;
    // A silent simulator never answers, so the Read can end only by a time-out.
    o.silent = true;
    WithAdapter(o);
    Open();
    const std::string before = Snapshot();
    const auto t0 = Clock::now();
    Click(Control::BRead);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ASSERT_EQ(Messages().size(), 1u);
    // The result, and where to look for the adapter.
    EXPECT_EQ(Messages()[0].text, "COM I/O Error\nПорт связи → Устройство… → Найти адаптер");
    // The first request's header time-out, 2 x 2 + 500 ms, ends the Read.
    EXPECT_GE(ms, 504.0);
    EXPECT_LT(ms, 3000.0);
    // A timed-out Read changes no control.
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(Window, ALinkFailureSaysWhyThePortDidNotOpenAndWhoHoldsIt) {
    WriteIni("[Devices]\nCOM1=/nonexistent/ttyUSB9\n");
    Open();
    Click(Control::BRead);
    ASSERT_EQ(Messages().size(), 1u);
    // The message names the system error from the open and ends with the menu path to the adapter
    // search.
    EXPECT_EQ(Messages()[0].text, "COM I/O Error\ncannot open /nonexistent/ttyUSB9: No such file or directory\n"
                                  "Порт связи → Устройство… → Найти адаптер");

    // Another program holds the adapter's device, with the lock this program takes too.
    WithAdapter();
    const std::string device = adapter->DevicePath();
    // flock holds an exclusive lock on the device while sleep runs. The window takes the same
    // lock, so its open fails as busy.
    test::Background holder({"/usr/bin/flock", "--exclusive", "--no-fork", device, "/usr/bin/sleep", "30"});
    // The loop waits up to about 3 s, in 10 ms steps, until the lock is in place, which shows as a
    // failed probe open.
    for (int i = 0; i < 300; ++i) {
        platform::SerialHandle probe = platform::SerialOpen(device);
        if (probe == platform::kInvalidSerialHandle) break;
        platform::SerialClose(probe);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Open();
    Click(Control::BRead);
    holder.Stop();
    ASSERT_EQ(Messages().size(), 1u);
    const std::string expected = "COM I/O Error\ncannot open " + device + ": Device or resource busy\n" +
                                 "the port is also open in sleep, pid " + std::to_string(holder.Pid());
    // Only the leading part is compared, since more text may follow the holder's name and pid.
    EXPECT_EQ(Messages()[0].text.substr(0, expected.size()), expected) << Messages()[0].text;
}

TEST_F(Window, TheIniFileIsReadAsWindowsReadsItAndKeptByteForByte) {
    // The text uses CRLF line ends, a lower-case section and key with spaces around "=", comments
    // in both styles, and an unknown section. It also has no final line break.
    const std::string before =
        "; my adapter\r\n[port]\r\ncom = 3 \r\n\r\n[Devices]\r\nCOM1=\\\\.\\COM12\r\n"
        "COM2=/dev/serial/by-id/usb-FTDI_A,B-if00\r\n# notes\r\n[Other]\r\nPath=C:\\Temp\\x";
    WriteIni(before);
    Open();
    EXPECT_TRUE(form->Checked(Control::COM31));  // names are matched without regard to case
    EXPECT_EQ(platform::ResolveDevicePath("COM1"), "\\\\.\\COM12");
    EXPECT_EQ(view.tips[Control::COM21], "/dev/serial/by-id/usb-FTDI_A,B-if00");
    Click(Control::COM41);
    std::string expected = before;
    // Only "3" in the port key changes. Every other byte, including comments, line ends and the
    // missing final newline, must be written back unchanged.
    expected.replace(expected.find("com = 3"), 7, "com = 4");
    EXPECT_EQ(FileText(ini), expected);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Window, AnIniFileOverItsLimitIsNotUsedAndTheUserIsTold) {
    // A mapping that would be used but for what follows it: the file is one
    // byte too large, so none of it counts, as the tool has it too.
    std::string text = "[Port]\nCOM=3\n[Devices]\nCOM3=/dev/ttyUSB7\n";
    // Padding with newlines brings the file to exactly kMaxIniBytes + 1 bytes.
    text += std::string(kMaxIniBytes + 1 - text.size(), '\n');
    WriteIni(text);
    Open();
    EXPECT_TRUE(form->Checked(Control::COM11));
    // The mapping for COM3 is ignored too, so COM3 resolves to its default device.
    EXPECT_EQ(platform::ResolveDevicePath("COM3"), "/dev/ttyS2");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Tavrelo");
    EXPECT_NE(Messages()[0].text.find("is larger than 16 MiB; its settings are not used"), std::string::npos)
        << Messages()[0].text;
    // Nor is it rewritten: a port choice says so.
    Click(Control::COM21);
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1].text, "Unable to write to " + ini.string() + ".");
    // The size shows the oversized file was left untouched after the refused write.
    EXPECT_EQ(fs::file_size(ini), kMaxIniBytes + 1);
}

TEST_F(Window, ADeviceChosenForThePortIsStoredAndTheReadGoesToIt) {
    sim::InProcessSimulator device;
    WriteIni("[Port]\nCOM=2\n");
    Open();
    std::uint32_t askedFor = 0;
    std::string shown;
    // The picker records which port it was asked about and the path it was shown, and it answers
    // with the simulator's device.
    view.picker = [&](std::uint32_t port, const std::string& current) -> std::optional<std::string> {
        askedFor = port;
        shown = current;
        return device.DevicePath();
    };
    Click(Control::NDevice);
    EXPECT_EQ(askedFor, 2u);
    EXPECT_EQ(shown, "/dev/ttyS1");
    // The choice appends a [Devices] section to the file and takes effect at once, for the port
    // object and for the menu tip.
    EXPECT_EQ(FileText(ini), "[Port]\nCOM=2\n\n[Devices]\nCOM2=" + device.DevicePath() + "\n");
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
    EXPECT_EQ(view.tips[Control::COM21], device.DevicePath());
    Click(Control::BRead);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(view.monitor.text, "10");
    // Six requests means one for each register the Read covers.
    EXPECT_EQ(device.Simulator().RequestCount(), 6);

    // Cancelling changes nothing; a choice with a line break is refused and not put in force.
    view.picker = [](std::uint32_t, const std::string&) { return std::optional<std::string>(); };
    Click(Control::NDevice);
    view.picker = [](std::uint32_t, const std::string&) { return std::optional<std::string>("/dev/x\n[Port]"); };
    Click(Control::NDevice);
    // The one message comes from the choice containing a line break, which would otherwise inject
    // an INI section. The device stays as it was, both in the port object and in path resolution.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].caption, "Tavrelo");
    EXPECT_EQ(CurrentPort->DevicePath, device.DevicePath());
    EXPECT_EQ(platform::ResolveDevicePath("COM2"), device.DevicePath());
}

TEST_F(Window, TheServiceMenuOpensTheDialogs) {
    Open();
    Click(Control::NOptions);
    Click(Control::NConnect);
    // The view records each dialog opened, in order.
    EXPECT_EQ(view.opened, (std::vector<Control>{Control::NOptions, Control::NConnect}));
}

namespace {

// Runs a search of `dialog` to its end, on the timer a front end would have.
bool RunSearch(ui::TFormDevice& dialog) {
    // The search runs on repeated FindTick calls, each returning true once it has finished. The
    // loop allows 200 ticks, 20 ms apart, and returns false if the search is still running.
    dialog.StartFind();
    for (int i = 0; i < 200; ++i) {
        if (dialog.FindTick()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

platform::SerialPortInfo UsbPort(const std::string& device, const std::string& description) {
    // All three listed ports get the same USB vendor and product ids, so they differ only by
    // device and description.
    platform::SerialPortInfo p;
    p.device = device;
    p.description = description;
    p.vendorId = 0x0403;
    p.productId = 0x6001;
    return p;
}

}  // namespace

TEST_F(Window, FindingTheAdapterMarksEachPortAndProbesTheWindowsOwnPortThroughIt) {
    // The window's COM1 is the simulated adapter, held open by the window:
    // a second open would find it busy. A silent USB port and a second
    // adapter are listed beside it.
    WithAdapter();
    Open();
    sim::SimOptions quiet;
    quiet.silent = true;
    sim::InProcessSimulator silent(quiet), other;
    const std::vector<platform::SerialPortInfo> ports = {UsbPort(silent.DevicePath(), "USB Serial"),
                                                         UsbPort(adapter->DevicePath(), "FT232R USB UART"),
                                                         UsbPort(other.DevicePath(), "CH340")};
    // The dialog is given port 1, the window's own device and the list. The window's device is
    // then probed through the window's open port, because a second open would fail.
    ui::TFormDevice dialog(1, adapter->DevicePath(), ports);
    const int before = adapter->Simulator().RequestCount();
    dialog.StartFind();
    EXPECT_TRUE(dialog.Finding());
    EXPECT_EQ(dialog.Status(), "Поиск адаптера…");
    // Right after StartFind, the first row is marked as being searched.
    EXPECT_NE(dialog.Rows()[0].find("поиск…"), std::string::npos);
    ASSERT_TRUE(RunSearch(dialog));
    const auto rows = dialog.Rows();
    EXPECT_EQ(rows[0], silent.DevicePath() + " — USB Serial — нет ответа");
    EXPECT_EQ(rows[1], adapter->DevicePath() + " — FT232R USB UART — адаптер: master, 9600, none, 1, 10 s");
    EXPECT_EQ(rows[2], other.DevicePath() + " — CH340 — адаптер: master, 9600, none, 1, 10 s");
    // Both adapters answer, but the first row that answers is the one reported as found.
    EXPECT_EQ(dialog.FoundRow(), 1);  // the first where an adapter answered
    EXPECT_EQ(dialog.Status(), "Адаптер найден: " + adapter->DevicePath());
    EXPECT_GT(adapter->Simulator().RequestCount(), before);  // through the window's port, which stays its own
    // The window still talks on its port.
    Click(Control::BRead);
    // Nothing must have gone wrong for the window's later use of its port.
    EXPECT_TRUE(Messages().empty()) << Messages()[0].text;
}

TEST_F(Window, TheCommandsGoOnTheRecordTheIniFileNames) {
    WithAdapter();
    // No [Log] section: no record, as by default.
    Open();
    // With no [Log] section, a Read creates no record file.
    Click(Control::BRead);
    EXPECT_FALSE(std::filesystem::exists(files.Folder() / "bench.jsonl"));
    form.reset();
    CurrentPort.reset();  // the window leaves its port to the process's end

    // The record's file name is relative and ends up in the fixture's folder, next to the INI
    // file.
    WriteIni("[Port]\nCOM=1\n\n[Devices]\nCOM1=" + adapter->DevicePath() + "\n\n[Log]\nFile=bench.jsonl\n");
    Open();
    Click(Control::BRead);
    Click(Control::RBSlave);
    Type(Control::VEAddress, "17");
    Click(Control::BProg1);
    EXPECT_TRUE(Messages().empty());
    std::vector<nlohmann::json> lines;
    std::istringstream in(FileText(files.Folder() / "bench.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // The Read and Program Mode each write a start line and an end line. Clicking the radio and
    // typing the address write nothing, so there are four lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["event"], "start");
    EXPECT_EQ(lines[0]["command"], "read");
    EXPECT_EQ(lines[0]["device"], adapter->DevicePath());
    EXPECT_EQ(lines[1]["event"], "end");
    EXPECT_EQ(lines[1]["after"]["monitorTimeout"], 10);
    EXPECT_EQ(lines[1]["resultText"], "OK");
    EXPECT_EQ(lines[3]["command"], "mode");
    // The mode's end line records what was written, Slave mode with address 17, and a result of 0.
    EXPECT_EQ(lines[3]["written"], nlohmann::json::parse(R"({"mode":"slave","address":17})"));
    EXPECT_EQ(lines[3]["result"], 0);

    // A record that cannot be written: the command is not run, and the user is told.
    form.reset();
    CurrentPort.reset();
    // The record goes to a folder that does not exist, so its first write fails.
    WriteIni("[Port]\nCOM=1\n\n[Devices]\nCOM1=" + adapter->DevicePath() + "\n\n[Log]\nFile=/nonexistent/bench.jsonl\n");
    Open();
    const int before = adapter->Simulator().RequestCount();
    Click(Control::BProg1);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].text.find("cannot write the record"), std::string::npos) << Messages()[0].text;
    // The record is written before the command is sent. When that write fails, no request reaches
    // the adapter.
    EXPECT_EQ(adapter->Simulator().RequestCount(), before);
}

TEST_F(Window, AReadReachesAnAdapterBehindANetworkSerialServer) {
    sim::SimOptions slave;
    slave.registers = sim::ParseRegisters("F000=5300,F002=2C00");
    // Two simulators with the same registers sit behind the server's two ports: the raw one and
    // the one using the telnet protocol.
    sim::InProcessSimulator raw(slave), telnet(slave);
    test::Ser2net server(raw.DevicePath(), telnet.DevicePath());
    if (!server.Running()) GTEST_SKIP() << "ser2net is not installed here (scripts/setup-deps.sh installs it)";
    for (const std::string& port : {server.Rfc2217(), server.Raw()}) {
        // NetTimeout in [Port] sets the network allowance that the platform layer reports.
        WriteIni("[Port]\nCOM=1\nNetTimeout=800\n\n[Devices]\nCOM1=" + port + "\n");
        Open();
        EXPECT_EQ(platform::NetworkAllowance(), std::chrono::milliseconds(800)) << "[Port] NetTimeout";
        Click(Control::BRead);
        EXPECT_TRUE(Messages().empty()) << port << ": " << (Messages().empty() ? "" : Messages()[0].text);
        EXPECT_TRUE(form->Checked(Control::RBSlave)) << port;
        // The address read from F002 is shown as "44".
        EXPECT_EQ(form->Field(Control::VEAddress).Text(), "44") << port;
        // The window and the port are released each round, so the next Open really opens the other
        // network port, and messages are cleared so each round is judged on its own.
        form.reset();
        CurrentPort.reset();
        view.messages.clear();
    }
}
