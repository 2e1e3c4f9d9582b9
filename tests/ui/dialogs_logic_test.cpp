// The check-options and dial-up dialogs' rules against views that record
// what they show. The dial-up dialog talks to the fake device: a pty has no
// modem lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "serial/ComPort.h"
#include "settings/SettingsFile.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/FakeViews.h"
#include "tests/support/WindowTest.h"
#include "ui/Connection.h"
#include "ui/uOptions.h"

using namespace tavrelo;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;
using ui::Control;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds each dialog fresh on its own recording view; WindowTest puts the global state back
// afterwards and gives each test a settings folder of its own.
class Dialogs : public test::WindowTest {
protected:
    // With a comma as the separator, numbers show as in "0,6799", which is why the expected texts
    // below use commas.
    void SetUp() override { ui::SetDecimalSeparatorSource([] { return std::string(","); }); }
    // The settings file's raw bytes, or empty when the file does not exist.
    std::vector<unsigned char> SettingsBytes() const {
        std::ifstream in(files.Folder() / "QZSetup.top", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    ui::TFOptions& Options() {
        // The old dialog is destroyed first because it holds a reference to optionsView, which is
        // then replaced before the new dialog binds to it.
        options.reset();
        optionsView = test::FakeOptionsView{};
        options = std::make_unique<ui::TFOptions>(optionsView);
        // FormCreate runs guarded so that an error while reading settings is recorded as a message
        // instead of failing the test.
        test::Guarded(optionsView, [this] { options->FormCreate(); });
        return *options;
    }
    ui::TFormConnect& Dial() {
        dial.reset();
        dialView = test::FakeConnectView{};
        dial = std::make_unique<ui::TFormConnect>(dialView);
        test::Guarded(dialView, [this] { dial->FormCreate(); });
        return *dial;
    }
    // Writes straight into the fake field, bypassing the rule; tests call TextChanged afterwards
    // when the rule must learn of the change.
    std::string& Field(Control c) { return optionsView.fields[c].text; }
    void ClickOptions(Control c) {
        test::Guarded(optionsView, [&] { options->Clicked(c); });
    }
    void ClickDial(Control c) {
        test::Guarded(dialView, [&] { dial->Clicked(c); });
    }
    // CurrentPort on the fake device.
    std::shared_ptr<FakeLine> FakeModem() {
        auto line = std::make_shared<FakeLine>();
        // Calls made while the port opens are cleared, so tests see only what the dialog itself
        // does.
        CurrentPort = std::make_unique<TComPort>(1, OpenFake(line));
        line->calls.clear();
        return line;
    }

    test::FakeOptionsView optionsView;
    test::FakeConnectView dialView;
    std::unique_ptr<ui::TFOptions> options;
    std::unique_ptr<ui::TFormConnect> dial;
};

}  // namespace

TEST_F(Dialogs, OptionsStartAtTheirDefaults) {
    Options();
    EXPECT_EQ(Field(Control::ERoN), "0,6799");
    EXPECT_EQ(Field(Control::ECO2), "0,0668");
    EXPECT_EQ(Field(Control::EN2), "0,8858");
    EXPECT_EQ(Field(Control::EPb), "736");
    // The limits are compared with float literals using exact equality.
    EXPECT_EQ(options->Field(Control::EPb).LoLimit(), 600.0f);
    EXPECT_EQ(options->Field(Control::EPb).UpLimit(), 800.0f);
    EXPECT_EQ(options->Field(Control::ERoN).LoLimit(), 0.65f);
    EXPECT_EQ(options->Field(Control::ERoN).UpLimit(), 1.999f);
    EXPECT_TRUE(optionsView.messages.empty());

    // Changed through the dialog so that OptButton1 has something to reset.
    options->Field(Control::EPb).SetText("700");
    ClickOptions(Control::OptButton1);  // back to the defaults
    EXPECT_EQ(Field(Control::EPb), "736");
}

TEST_F(Dialogs, OptionsNameTheLastInvalidFieldWithItsRange) {
    Options();
    // Each case sets some fields, presses OptButton2 and expects one error message with its field
    // focused and the dialog still open.
    struct Case {
        std::map<Control, std::string> texts;
        const char* message;
        Control focused;
    };
    // Where two fields are bad, the expected message and focus are EPb's over ERoN's and ECO2's
    // over EN2's; an empty EPb counts as out of range.
    const Case cases[] = {
        {{{Control::EPb, ""}}, "Значение барометроического давления вне диапазона: 600-800", Control::EPb},
        {{{Control::ERoN, "2"}, {Control::EPb, "900"}}, "Значение барометроического давления вне диапазона: 600-800",
         Control::EPb},
        {{{Control::ERoN, "2"}}, "Значение плотности природного газа при с.у. вне диапазона: 0,65-1,999", Control::ERoN},
        {{{Control::EN2, "17"}, {Control::ECO2, "x"}}, "Значение молярной доли CO2 вне диапазона: 0-16", Control::ECO2},
        {{{Control::EN2, "-1"}}, "Значение молярной доли N2 вне диапазона: 0-16", Control::EN2},
    };
    for (const auto& c : cases) {
        // Reloading the defaults before each case leaves only that case's own fields invalid.
        options->LoadDefaults();
        optionsView.messages.clear();
        for (const auto& [field, text] : c.texts) {
            Field(field) = text;
            options->TextChanged(field);
        }
        ClickOptions(Control::OptButton2);
        // Exactly one message: a rule that reported every bad field would fail here.
        ASSERT_EQ(optionsView.messages.size(), 1u) << c.message;
        EXPECT_EQ(optionsView.messages[0].caption, "Ошибка");
        EXPECT_EQ(optionsView.messages[0].text, c.message);
        EXPECT_EQ(optionsView.focused, c.focused) << c.message;
        EXPECT_FALSE(optionsView.closedOk);
    }
}

TEST_F(Dialogs, OptionsOkClosesAndWritesNothing) {
    Options();
    Field(Control::ECO2) = "5";
    options->TextChanged(Control::ECO2);
    ClickOptions(Control::OptButton2);
    EXPECT_TRUE(optionsView.messages.empty());
    EXPECT_TRUE(optionsView.closedOk);
    EXPECT_FALSE(fs::exists(files.Folder() / "QZSetup.top"));
}

TEST_F(Dialogs, StoredValuesReplaceTheDefaults) {
    // Slot 0 appears in ERoN and slot 3 in EPb.
    WriteSetting(0, 0.7f);
    WriteSetting(3, 750.0f);
    Options();
    EXPECT_EQ(Field(Control::ERoN), "0,7");
    EXPECT_EQ(Field(Control::EPb), "750");
    // The file made by WriteSetting holds zeros in its other slots, so ECO2 shows 0 instead of its
    // default.
    EXPECT_EQ(Field(Control::ECO2), "0");  // created with zeros
}

// Eight bytes hold slot 0 (0.7) and slot 1 (0); reading the next slot fails and is reported under
// "Tavrelo" by the guarded FormCreate, while the slots already read keep their values and the rest
// keep their defaults.
TEST_F(Dialogs, AShortSettingsFileIsReportedAndTheRestKeepTheirDefaults) {
    {
        std::ofstream f(files.Folder() / "QZSetup.top", std::ios::binary);
        const float first = 0.7f;
        f.write(reinterpret_cast<const char*>(&first), 4);
        f.write("\0\0\0\0", 4);
    }
    Options();
    ASSERT_EQ(optionsView.messages.size(), 1u);
    EXPECT_EQ(optionsView.messages[0].caption, "Tavrelo");
    EXPECT_EQ(optionsView.messages[0].text, "Read beyond end of file.");
    EXPECT_EQ(Field(Control::ERoN), "0,7");
    EXPECT_EQ(Field(Control::ECO2), "0");
    EXPECT_EQ(Field(Control::EN2), "0,8858");
    EXPECT_EQ(Field(Control::EPb), "736");
}

// Slot 7 holds the number as a float: 42.5 shows as 42 and 43.5 as 44, halves going to the even
// neighbour; with no file the field stays empty.
TEST_F(Dialogs, TheDialledNumberShowsRoundedHalvesToEven) {
    WriteSetting(7, 42.5f);
    Dial();
    EXPECT_EQ(dialView.number, "42");
    WriteSetting(7, 43.5f);
    Dial();
    EXPECT_EQ(dialView.number, "44");
    fs::remove(files.Folder() / "QZSetup.top");
    Dial();
    EXPECT_EQ(dialView.number, "");
}

TEST_F(Dialogs, DiallingRaisesTheLinesAndSendsTheCommandAsTyped) {
    auto line = FakeModem();
    Dial();
    // The leading space stays in the command, "ATDP 0495\r", while the stored value is the text
    // read as an integer, 495.
    dialView.number = " 0495";
    ClickDial(Control::ConButton1);
    EXPECT_TRUE(dialView.messages.empty());
    EXPECT_EQ(line->settings.BaudRate, 9600u);
    EXPECT_EQ(line->settings.ByteSize, 8);
    EXPECT_EQ(line->settings.Parity, platform::ParityNone);
    EXPECT_EQ(line->settings.StopBits, platform::StopBitsOne);
    // The settings are applied first, then DTR and then RTS are raised.
    EXPECT_EQ(line->calls, (std::vector<std::string>{"SetSettings", "SetDtr", "SetRts"}));
    EXPECT_TRUE(line->dtr && line->rts);
    EXPECT_EQ(std::string(line->written.begin(), line->written.end()), "ATDP 0495\r");
    EXPECT_TRUE(dialView.timer);
    EXPECT_TRUE(dial->TimerEnabled());
    float stored = 0;
    ASSERT_TRUE(ReadSetting(7, stored));
    EXPECT_EQ(stored, 495.0f);
}

TEST_F(Dialogs, DiallingOnAPortThatRefusesItsSettingsLeavesTheLinesAlone) {
    auto line = FakeModem();
    // When SetSettings fails, DTR and RTS are left alone, yet the command is still written.
    line->failing = {"SetSettings"};
    Dial();
    dialView.number = "12";
    ClickDial(Control::ConButton1);
    EXPECT_EQ(line->calls, (std::vector<std::string>{"SetSettings"}));
    EXPECT_EQ(std::string(line->written.begin(), line->written.end()), "ATDP12\r");
}

TEST_F(Dialogs, ANumberThatIsNoIntegerIsRefusedAndNothingIsSent) {
    auto line = FakeModem();
    Dial();
    // Each of these is refused: too many digits, above INT32_MAX, a trailing letter, empty, an
    // inner space, a doubled sign, a prefix with no digits, and non-ASCII characters.
    for (const char* bad : {"12345678901", "2147483648", "12a", "", "1 2", "--1", "$", "١٢"}) {
        dialView.messages.clear();
        dialView.number = bad;
        ClickDial(Control::ConButton1);
        ASSERT_EQ(dialView.messages.size(), 1u) << bad;
        EXPECT_EQ(dialView.messages[0].caption, "Tavrelo");
        // The message quotes the text exactly as typed.
        EXPECT_EQ(dialView.messages[0].text, std::string("'") + bad + "' is not a valid integer value.");
    }
    // After all eight refusals nothing was written, the timer never started and no settings file
    // was made, so the number is checked before anything is stored.
    EXPECT_TRUE(line->written.empty());
    EXPECT_FALSE(dialView.timer);
    EXPECT_FALSE(fs::exists(files.Folder() / "QZSetup.top"));
}

TEST(StrToInt, AcceptsWhatTheRunTimeLibraryAccepts) {
    // Leading spaces, a sign, and the hex prefixes "$", "x", "X" and "0x" are accepted; for
    // example, "$1F" is 31 and "-$10" is -16.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"42", 42},    {"  42", 42},   {"-42", -42},  {"+7", 7},          {"$1F", 31},          {"x1f", 31},
        {"X10", 16},   {"0x10", 16},   {"-$10", -16}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"0", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ui::StrToInt(text), value) << text;
    // A trailing space, a prefix with no digits, an exponent, and values outside 32 bits all
    // throw; "$80000000" is 2147483648, one above INT32_MAX.
    for (const char* bad : {"42 ", "0x", "1e3", "$80000000", "-2147483649", "١٢"})
        EXPECT_THROW(ui::StrToInt(bad), ui::ConvertError) << bad;
}

TEST_F(Dialogs, AStoreThatFailsStopsTheDial) {
    auto line = FakeModem();
    Dial();
    std::ofstream(files.Folder() / "QZSetup.top", std::ios::binary).write("abc", 3);  // too short to keep its slots
    dialView.number = "5";
    ClickDial(Control::ConButton1);
    // The store comes before the write: its failure is the only message, and the line gets
    // nothing.
    ASSERT_EQ(dialView.messages.size(), 1u);
    EXPECT_EQ(dialView.messages[0].text, "Read beyond end of file.");
    EXPECT_TRUE(line->written.empty());
    EXPECT_FALSE(dialView.timer);
}

TEST_F(Dialogs, OnceTheCarrierRisesTheAnswerUpToTheFirstLongGapIsShown) {
    auto line = FakeModem();
    Dial();
    dialView.number = "5";
    ClickDial(Control::ConButton1);
    // Without a carrier, a tick reads nothing and the timer keeps running.
    dial->Timer1Timer();  // no carrier yet: nothing happens
    EXPECT_TRUE(dialView.messages.empty());
    EXPECT_TRUE(dialView.timer);

    line->modem = platform::ModemCarrier;
    // The 300 ms pause still belongs to the answer, but the longer gap before "LATE" ends it, so
    // "LATE" is not shown.
    line->Schedule(0ms, {'A', 'T', 'D', 'P', '5', '\r'});
    line->Schedule(300ms, {'C', 'O', 'N', 'N', 'E', 'C', 'T', '\r', '\n'});
    line->Schedule(1200ms, {'L', 'A', 'T', 'E'});  // after a gap of 900 ms
    dial->Timer1Timer();
    ASSERT_EQ(dialView.messages.size(), 1u);
    EXPECT_EQ(dialView.messages[0].kind, ui::MessageKind::Information);
    EXPECT_EQ(dialView.messages[0].caption, "Information");
    EXPECT_EQ(dialView.messages[0].text, "ATDP5\rCONNECT\r\n");
    // Showing the answer stops the timer and closes the dialog with OK.
    EXPECT_FALSE(dialView.timer);
    EXPECT_TRUE(dialView.closedOk);
}

TEST_F(Dialogs, ACharacterWithALineErrorEndsTheAnswerAndBytesShowAsCharacters) {
    auto line = FakeModem();
    Dial();
    line->modem = platform::ModemCarrier;
    // Each byte becomes the character with that code, so a byte above 0x7F turns into two bytes of
    // UTF-8 in the text.
    line->Feed({'O', 'K', 0xE9});
    dial->Timer1Timer();
    ASSERT_EQ(dialView.messages.size(), 1u);
    EXPECT_EQ(dialView.messages[0].text, "OK\xC3\xA9");  // the byte E9 as the character é

    dialView.messages.clear();
    // A character that comes with a break is kept, and ends the answer.
    line->Schedule(20ms, {'N'}, platform::LineErrorBreak);
    // This 'O', which comes after the break, is left out of the answer.
    line->Schedule(40ms, {'O'});
    dial->Timer1Timer();
    ASSERT_EQ(dialView.messages.size(), 1u);
    EXPECT_EQ(dialView.messages[0].text, "N");
}

TEST_F(Dialogs, CancelStopsThePoll) {
    FakeModem();
    Dial();
    dialView.number = "5";
    ClickDial(Control::ConButton1);
    ASSERT_TRUE(dialView.timer);
    // Cancel stops the timer on both the view and the dialog, then closes with Cancel.
    ClickDial(Control::ConButton2);
    EXPECT_FALSE(dialView.timer);
    EXPECT_FALSE(dial->TimerEnabled());
    EXPECT_TRUE(dialView.closedCancel);
}

TEST_F(Dialogs, ADialThatCannotGoOutSaysComIoErrorAndStopsThePoll) {
    struct Case {
        const char* what;
        bool openPort;
        double minMs;
    };
    // The second case takes at least 2000 ms, waiting for a queue that never drains; each case
    // must end within 3 s past its minimum.
    const Case cases[] = {{"a port that did not open", false, 0}, {"an output queue that never drains", true, 2000}};
    for (const auto& c : cases) {
        std::shared_ptr<FakeLine> line;
        if (c.openPort) {
            line = FakeModem();
            // Reports a huge output queue, so the wait for it to empty never ends by itself.
            line->outQueue = 1'000'000'000;
        } else {
            // A port built on the invalid handle, as after an open that failed.
            CurrentPort = std::make_unique<TComPort>(1, platform::kInvalidSerialHandle);
        }
        Dial();
        dialView.number = "5";
        const auto t0 = std::chrono::steady_clock::now();
        ClickDial(Control::ConButton1);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(dialView.messages.size(), 1u) << c.what;
        EXPECT_EQ(dialView.messages[0].caption, "Error") << c.what;
        EXPECT_EQ(dialView.messages[0].text, "COM I/O Error") << c.what;
        EXPECT_FALSE(dialView.timer) << c.what;
        EXPECT_GE(ms, c.minMs) << c.what;
        EXPECT_LT(ms, c.minMs + 3000) << c.what;
        if (line) {
            // A dial that cannot go out writes none of the command.
            EXPECT_TRUE(line->written.empty()) << c.what;
        }
    }
}

TEST_F(Dialogs, AModemThatNeverStopsTalkingShowsItsFirst256Characters) {
    auto line = FakeModem();
    Dial();
    line->modem = platform::ModemCarrier;
    // 5000 bytes with no gap between them; only the first 256 are shown.
    line->Feed(std::vector<std::uint8_t>(5000, 'R'));
    dial->Timer1Timer();
    ASSERT_EQ(dialView.messages.size(), 1u);
    EXPECT_EQ(dialView.messages[0].text, std::string(256, 'R'));
}

TEST_F(Dialogs, TheDialledNumberFileMakesTheOptionsShowZerosNextTime) {
    FakeModem();
    Dial();
    dialView.number = "123";
    ClickDial(Control::ConButton1);
    // After a dial, the settings file it made is 80 bytes long.
    ASSERT_EQ(SettingsBytes().size(), 80u);
    Options();
    // The values read from that file replace every default, so none of the four fields shows its
    // default.
    EXPECT_EQ(Field(Control::ERoN), "");
    EXPECT_EQ(Field(Control::EPb), "");
    EXPECT_EQ(Field(Control::ECO2), "0");
    EXPECT_EQ(Field(Control::EN2), "0");
}
