// The check-options and dial-up dialogs, and the start-up that creates them.
// The dial-up dialog talks to the fake device: a pty has no modem lines.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/Application.h"
#include "app/Messages.h"
#include "app/Startup.h"
#include "settings/SettingsFile.h"
#include "serial/ComPort.h"
#include "tests/support/FakeSerialDevice.h"

using namespace tavrelo;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fixture for the dialog tests. Each test gets its own temporary settings folder, and every
// message is recorded instead of shown. The dialogs and the program are held in members so that
// TearDown can destroy them before the port, the message sink and the folder they use.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The Russian locale makes decimal fields use a comma, which is what expected texts such
        // as "0,6799" and "0,65-1,999" assume.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        char tmpl[] = "/tmp/tavrelo-dialogs-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not
        // a string literal.
        dir = mkdtemp(tmpl);
        // Every QZSetup.top read and write, including WriteSetting and ReadSetting in the tests,
        // then stays inside this folder, and TearDown deletes it.
        SetSettingsFolder(dir.string());
        // The sink lambda captures this, so TearDown has to clear the sink before the fixture goes
        // away.
        SetMessageSink([this](const Message& m) { messages.push_back(m); });
    }
    // The order matters. Dialogs and the program go first, while the port, the sink and the
    // settings folder they may still touch exist. Then the port is released, then the sink and
    // folder are cleared, and last the files are removed.
    void TearDown() override {
        program.reset();
        options.reset();
        dial.reset();
        CurrentPort.reset();
        SetMessageSink(nullptr);
        SetSettingsFolder("");
        fs::remove_all(dir);
    }
    std::vector<unsigned char> SettingsBytes() const {
        // A missing file leaves the stream failed, so the result is an empty vector rather than an
        // error.
        std::ifstream in(dir / "QZSetup.top", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    TFOptions& Options() {
        // Each call replaces any earlier options dialog with a fresh one, so the settings file is
        // read again as it stands at this moment.
        options = std::make_unique<TFOptions>();
        // FormCreate runs through TApplication::RunAction, as the timer handler does later. The
        // short-file test expects its read error to show up as one recorded message with the
        // caption Tavrelo.
        TApplication::RunAction(options.get(), [this] { options->FormCreate(); });
        return *options;
    }
    TFormConnect& Dial() {
        dial = std::make_unique<TFormConnect>();
        // Like Options, this rebuilds the dial-up dialog, so the number field reloads slot 7 from
        // the file as it stands now.
        TApplication::RunAction(dial.get(), [this] { dial->FormCreate(); });
        return *dial;
    }
    // Looks a field up by its object name. A name the dialog lacks gives null, so names must match
    // the dialog's own.
    TValEdit* Field(const char* name) { return options->findChild<TValEdit*>(QString::fromLatin1(name)); }
    QLineEdit* Number() { return dial->findChild<QLineEdit*>(QStringLiteral("Edit1")); }
    void ClickIn(QWidget* w, const char* button) {
        // A real mouse click goes through the button's clicked signal, so the dialog's handler
        // runs as it would for a user.
        QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    // CurrentPort on the fake device.
    std::shared_ptr<FakeLine> FakeModem() {
        auto line = std::make_shared<FakeLine>();
        // The fake line becomes the global port as port number 1. TearDown resets CurrentPort, so
        // the next test starts without it.
        CurrentPort = std::make_unique<TComPort>(1, OpenFake(line));
        // Opening the port has already logged calls. Clearing them lets the dial tests compare the
        // log with exactly the calls the dial makes.
        line->calls.clear();
        return line;
    }

    fs::path dir;
    std::vector<Message> messages;
    std::unique_ptr<TFOptions> options;
    std::unique_ptr<TFormConnect> dial;
    std::unique_ptr<Program> program;
};

}  // namespace

// The options dialog shows no system menu and no close button. Its four fields start at fixed
// defaults with the limits used in the range messages.
TEST_F(Dialogs, OptionsStartAtTheirDefaults) {
    Options();
    EXPECT_EQ(options->windowTitle(), "Опции проверки");
    EXPECT_FALSE(options->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(options->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Field("ERoN")->text(), "0,6799");
    EXPECT_EQ(Field("ECO2")->text(), "0,0668");
    EXPECT_EQ(Field("EN2")->text(), "0,8858");
    EXPECT_EQ(Field("EPb")->text(), "736");
    EXPECT_EQ(Field("EPb")->LoLimit(), 600.0f);
    EXPECT_EQ(Field("EPb")->UpLimit(), 800.0f);
    EXPECT_EQ(Field("ERoN")->LoLimit(), 0.65f);
    EXPECT_EQ(Field("ERoN")->UpLimit(), 1.999f);
    EXPECT_TRUE(messages.empty());

    // After EPb is edited to 700, Button1 must bring back 736, so it resets from the defaults and
    // not from the last text.
    Field("EPb")->setText("700");
    ClickIn(options.get(), "Button1");  // back to the defaults
    EXPECT_EQ(Field("EPb")->text(), "736");
}

TEST_F(Dialogs, OptionsNameTheLastInvalidFieldWithItsRange) {
    Options();
    options->show();
    // An empty field counts as out of range. The failed check leaves the dialog open and moves the
    // focus to the offending field.
    Field("EPb")->setText("");
    ClickIn(options.get(), "Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Ошибка");
    EXPECT_EQ(messages[0].text, "Значение барометроического давления вне диапазона: 600-800");
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->focusWidget(), Field("EPb"));

    messages.clear();
    // Both ERoN (2, above 1.999) and EPb (900, above 800) are now invalid, yet only one message
    // appears and it names EPb. Once EPb is fixed, ERoN is reported, so the last invalid field
    // checked wins.
    Field("ERoN")->setText("2");
    Field("EPb")->setText("900");
    ClickIn(options.get(), "Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Значение барометроического давления вне диапазона: 600-800");

    messages.clear();
    Field("EPb")->setText("700");
    ClickIn(options.get(), "Button2");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Значение плотности природного газа при с.у. вне диапазона: 0,65-1,999");
}

TEST_F(Dialogs, OptionsOkClosesAndWritesNothing) {
    Options();
    options->show();
    // 5 is accepted for ECO2. With every field valid, OK accepts and hides the dialog, and no
    // settings file appears, so this path stores nothing.
    Field("ECO2")->setText("5");
    ClickIn(options.get(), "Button2");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(options->isVisible());
    EXPECT_EQ(options->result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(dir / "QZSetup.top"));
}

TEST_F(Dialogs, StoredValuesReplaceTheDefaults) {
    // Slot 0 feeds ERoN and slot 3 feeds EPb. Writing to a missing file creates it with the other
    // slots zero, which is why ECO2 shows 0 and not its default.
    WriteSetting(0, 0.7f);
    WriteSetting(3, 750.0f);
    Options();
    EXPECT_EQ(Field("ERoN")->text(), "0,7");
    EXPECT_EQ(Field("EPb")->text(), "750");
    EXPECT_EQ(Field("ECO2")->text(), "0");  // created with zeros
}

TEST_F(Dialogs, AShortSettingsFileIsReportedAndTheRestKeepTheirDefaults) {
    {
        std::ofstream f(dir / "QZSetup.top", std::ios::binary);
        // Eight bytes hold only slots 0 and 1. Reading past them raises one "Read beyond end of
        // file." message. The fields already read keep the file's values, and the rest keep their
        // defaults.
        const float first = 0.7f;
        f.write(reinterpret_cast<const char*>(&first), 4);
        f.write("\0\0\0\0", 4);
    }
    Options();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Tavrelo");
    EXPECT_EQ(messages[0].text, "Read beyond end of file.");
    EXPECT_EQ(Field("ERoN")->text(), "0,7");
    EXPECT_EQ(Field("ECO2")->text(), "0");
    EXPECT_EQ(Field("EN2")->text(), "0,8858");
    EXPECT_EQ(Field("EPb")->text(), "736");
}

TEST_F(Dialogs, TheDialledNumberShowsRoundedHalvesToEven) {
    // Slot 7 holds the dialled number and is shown rounded with halves to even: 42.5 shows 42 and
    // 43.5 shows 44. With no file the field is left empty.
    WriteSetting(7, 42.5f);
    Dial();
    EXPECT_EQ(dial->windowTitle(), "Набор номера");
    EXPECT_EQ(Number()->text(), "42");
    WriteSetting(7, 43.5f);
    Dial();
    EXPECT_EQ(Number()->text(), "44");
    fs::remove(dir / "QZSetup.top");
    Dial();
    EXPECT_EQ(Number()->text(), "");
}

TEST_F(Dialogs, DiallingRaisesTheLinesAndSendsTheCommandAsTyped) {
    auto line = FakeModem();
    Dial();
    // The leading blank passes the integer check, because StrToInt skips leading blanks. The
    // command still carries the text exactly as typed, and slot 7 stores the parsed 495.
    Number()->setText(" 0495");
    ClickIn(dial.get(), "Button1");
    EXPECT_TRUE(messages.empty());
    // The line is set to 9600 bit/s, 8 data bits, no parity and one stop bit before DTR and then
    // RTS are raised, in the order the call log checks.
    EXPECT_EQ(line->settings.BaudRate, 9600u);
    EXPECT_EQ(line->settings.ByteSize, 8);
    EXPECT_EQ(line->settings.Parity, platform::ParityNone);
    EXPECT_EQ(line->settings.StopBits, platform::StopBitsOne);
    EXPECT_EQ(line->calls, (std::vector<std::string>{"SetSettings", "SetDtr", "SetRts"}));
    const std::string sent(line->written.begin(), line->written.end());
    EXPECT_EQ(sent, "ATDP 0495\r");
    // An active timer means the dialog now polls for the carrier.
    EXPECT_TRUE(dial->Timer()->isActive());
    float stored = 0;
    ASSERT_TRUE(ReadSetting(7, stored));
    EXPECT_EQ(stored, 495.0f);
}

TEST_F(Dialogs, DiallingOnAPortThatRefusesItsSettingsLeavesTheLinesAlone) {
    auto line = FakeModem();
    // When SetSettings fails, DTR and RTS are left alone, but the dial command is still written.
    line->failing = {"SetSettings"};
    Dial();
    Number()->setText("12");
    ClickIn(dial.get(), "Button1");
    EXPECT_EQ(line->calls, (std::vector<std::string>{"SetSettings"}));
    EXPECT_EQ(std::string(line->written.begin(), line->written.end()), "ATDP12\r");
}

TEST_F(Dialogs, ANumberThatIsNoIntegerIsRefusedAndNothingIsSent) {
    auto line = FakeModem();
    Dial();
    // "12345678901" and "2147483648" overflow 32 bits, "12a" and "1 2" have non-digits, "--1" has
    // two signs, "$" has a prefix and no digits, and an empty text has nothing at all. Each gives
    // exactly one conversion message.
    for (const char* bad : {"12345678901", "2147483648", "12a", "", "1 2", "--1", "$"}) {
        messages.clear();
        Number()->setText(QString::fromLatin1(bad));
        ClickIn(dial.get(), "Button1");
        ASSERT_EQ(messages.size(), 1u) << bad;
        EXPECT_EQ(messages[0].caption, "Tavrelo");
        EXPECT_EQ(messages[0].text, QStringLiteral("'%1' is not a valid integer value.").arg(bad));
    }
    // Nothing is sent, no poll starts and no settings file appears, so the number is checked
    // before any store or send.
    EXPECT_TRUE(line->written.empty());
    EXPECT_FALSE(dial->Timer()->isActive());
    EXPECT_FALSE(fs::exists(dir / "QZSetup.top"));
}

TEST(StrToInt, AcceptsWhatTheRunTimeLibraryAccepts) {
    // Leading blanks and one sign are allowed, and "$", "x", "X" or "0x" mark hexadecimal, so
    // "$1F" is 31 and "-$10" is -16. Both ends of the 32-bit signed range are accepted.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"42", 42},        {"  42", 42},         {"-42", -42},        {"+7", 7},
        {"$1F", 31},       {"x1f", 31},          {"X10", 16},         {"0x10", 16},
        {"-$10", -16},     {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"0", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(QString::fromLatin1(text)), value) << text;
    // Rejected: a trailing blank, a prefix with no digits, an exponent, "$80000000" (one above
    // INT32_MAX as a hex value), "-2147483649" (one below INT32_MIN) and digits outside ASCII.
    for (const char* bad : {"42 ", "0x", "1e3", "$80000000", "-2147483649", "١٢"})
        EXPECT_THROW(StrToInt(QString::fromUtf8(bad)), ConvertError) << bad;
}

TEST_F(Dialogs, AStoreThatFailsStopsTheDial) {
    auto line = FakeModem();
    Dial();
    {
        std::ofstream f(dir / "QZSetup.top", std::ios::binary);
        // The 3-byte file is written after the dialog is created, so only the store on Connect
        // meets it. The store fails, and nothing is written and no poll starts, which shows the
        // store comes before the send.
        f.write("abc", 3);  // too short to keep its slots
    }
    Number()->setText("5");
    ClickIn(dial.get(), "Button1");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Read beyond end of file.");
    EXPECT_TRUE(line->written.empty());
    EXPECT_FALSE(dial->Timer()->isActive());
}

TEST_F(Dialogs, OnceTheCarrierRisesTheAnswerUpToTheFirstLongGapIsShown) {
    auto line = FakeModem();
    Dial();
    dial->show();
    Number()->setText("5");
    ClickIn(dial.get(), "Button1");
    // Calling the handler directly without a carrier changes nothing and keeps the timer running.
    dial->Timer1Timer();  // no carrier yet: nothing happens
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(dial->Timer()->isActive());

    line->modem = platform::ModemCarrier;
    // The echo at 0 ms and CONNECT at 300 ms come close together. LATE follows a 900 ms gap, which
    // ends the answer, so it is left out of the shown text.
    line->Schedule(0ms, {'A', 'T', 'D', 'P', '5', '\r'});
    line->Schedule(300ms, {'C', 'O', 'N', 'N', 'E', 'C', 'T', '\r', '\n'});
    line->Schedule(1200ms, {'L', 'A', 'T', 'E'});  // after a gap of 900 ms
    // RunAction wraps the handler the way the program runs it. After the answer is shown, the
    // timer stops and the dialog is accepted and hidden.
    TApplication::RunAction(dial.get(), [this] { dial->Timer1Timer(); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, MessageKind::Information);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].text, "ATDP5\rCONNECT\r\n");
    EXPECT_FALSE(dial->Timer()->isActive());
    EXPECT_EQ(dial->result(), QDialog::Accepted);
    EXPECT_FALSE(dial->isVisible());
}

TEST_F(Dialogs, ACharacterWithALineErrorEndsTheAnswer) {
    auto line = FakeModem();
    Dial();
    line->modem = platform::ModemCarrier;
    // With no gap to wait for, the buffered "OK" is the whole answer.
    line->Feed({'O', 'K'});
    dial->Timer1Timer();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "OK");

    messages.clear();
    // The first answer stopped the timer, so it is restarted for the second round.
    dial->Timer()->start();
    // A character that comes with a break is kept, and ends the answer.
    line->Schedule(20ms, {'N'}, platform::LineErrorBreak);
    // The O arrives 20 ms after the N, but the line error on the N has already ended the answer.
    line->Schedule(40ms, {'O'});
    dial->Timer1Timer();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "N");
}

TEST_F(Dialogs, CancelStopsThePoll) {
    auto line = FakeModem();
    Dial();
    dial->show();
    Number()->setText("5");
    ClickIn(dial.get(), "Button1");
    ASSERT_TRUE(dial->Timer()->isActive());
    // Button2 stops the timer and hides the dialog.
    ClickIn(dial.get(), "Button2");
    EXPECT_FALSE(dial->Timer()->isActive());
    EXPECT_FALSE(dial->isVisible());
    line->modem = platform::ModemCarrier;
    line->Feed({'O', 'K'});
    // qWait runs the event loop, so a timer still running would fire within these 1300 ms and
    // produce a message.
    QTest::qWait(1300);  // a poll would have come by now
    EXPECT_TRUE(messages.empty());
}

TEST_F(Dialogs, StartUpCreatesBothDialogsAfterTheWindowAndTheServiceMenuOpensThem) {
    // Writing slot 7 alone creates the file with zeros in the other slots. ERoN and EPb then show
    // empty, because zero lies below their lower limits (0.65 and 600), while ECO2 and EN2 show 0.
    WriteSetting(7, 77.0f);  // a file the dial-up dialog made: zeros elsewhere
    program = CreateProgram(QString::fromStdString((dir / "tavrelo.ini").string()));
    ASSERT_TRUE(program->Form1 && program->FormConnect && program->FOptions);
    EXPECT_EQ(program->FormConnect->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(), "77");
    auto* eron = program->FOptions->findChild<TValEdit*>(QStringLiteral("ERoN"));
    auto* epb = program->FOptions->findChild<TValEdit*>(QStringLiteral("EPb"));
    auto* eco2 = program->FOptions->findChild<TValEdit*>(QStringLiteral("ECO2"));
    auto* en2 = program->FOptions->findChild<TValEdit*>(QStringLiteral("EN2"));
    EXPECT_EQ(eron->text(), "");
    EXPECT_EQ(epb->text(), "");
    EXPECT_EQ(eco2->text(), "0");
    EXPECT_EQ(en2->text(), "0");
    // Both dialogs exist after start-up but stay hidden until their menu items are triggered.
    EXPECT_FALSE(program->FOptions->isVisible());
    EXPECT_FALSE(program->FormConnect->isVisible());

    program->Form1->show();
    QMenu* service = program->Form1->findChild<QMenu*>(QStringLiteral("NService"));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->title(), "Сервис");
    auto* openOptions = program->Form1->findChild<QAction*>(QStringLiteral("NOptions"));
    auto* openDial = program->Form1->findChild<QAction*>(QStringLiteral("NConnect"));
    EXPECT_EQ(openOptions->text(), "Опции проверки…");
    EXPECT_EQ(openDial->text(), "Набор номера…");
    openOptions->trigger();
    EXPECT_TRUE(program->FOptions->isVisible());
    // Each dialog is rejected before the next one opens, so the second check sees only its own
    // dialog.
    program->FOptions->reject();
    openDial->trigger();
    EXPECT_TRUE(program->FormConnect->isVisible());
    program->FormConnect->reject();
    EXPECT_TRUE(messages.empty());
}

// A successful dial leaves an 80-byte file, zero everywhere but slot 7, so the options dialog
// opened afterwards shows empty ERoN and EPb and 0 for ECO2 and EN2.
TEST_F(Dialogs, TheDialledNumberFileMakesTheOptionsShowZerosNextTime) {
    auto line = FakeModem();
    Dial();
    Number()->setText("123");
    ClickIn(dial.get(), "Button1");
    const auto bytes = SettingsBytes();
    ASSERT_EQ(bytes.size(), 80u);
    Options();
    EXPECT_EQ(Field("ERoN")->text(), "");
    EXPECT_EQ(Field("EPb")->text(), "");
    EXPECT_EQ(Field("ECO2")->text(), "0");
    EXPECT_EQ(Field("EN2")->text(), "0");
}

TEST_F(Dialogs, OptionsHaveNoCancelAndTheirOuterSize) {
    Options();
    options->show();
    // Escape does not close the options dialog, which has no Cancel.
    QTest::keyClick(options.get(), Qt::Key_Escape);
    EXPECT_TRUE(options->isVisible());
    // processEvents lets the frame geometry settle after show before its outer size is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(options->frameGeometry().size(), QSize(433, 221));
}

TEST_F(Dialogs, TheDialStartsWithTheFocusOnTheConnectButton) {
    Dial();
    dial->show();
    // The focus is only assigned once the shown dialog's events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(dial->focusWidget(), dial->findChild<QPushButton*>(QStringLiteral("Button1")));
}

TEST_F(Dialogs, ADialThatCannotGoOutSaysComIoErrorAndStopsThePoll) {
    // Each case builds its own failing port. minMs is the least time the click must take, and the
    // upper check allows minMs plus 3 s.
    struct Case {
        const char* what;
        std::function<void(std::shared_ptr<FakeLine>&)> port;
        double minMs;
    };
    const Case cases[] = {
        {"a port that did not open",
         [](std::shared_ptr<FakeLine>&) { CurrentPort = std::make_unique<TComPort>(1, platform::kInvalidSerialHandle); }, 0},
        {"an output queue that never drains",
         [this](std::shared_ptr<FakeLine>& line) {
             line = FakeModem();
             // A pending output count the fake never lowers makes the wait for the queue to drain
             // run to its limit, which is why this case needs at least 2000 ms.
             line->outQueue = 1'000'000'000;
         },
         2000},
    };
    for (const auto& c : cases) {
        std::shared_ptr<FakeLine> line;
        c.port(line);
        messages.clear();
        Dial();
        Number()->setText("5");
        const auto t0 = std::chrono::steady_clock::now();
        ClickIn(dial.get(), "Button1");
        // The time covers only the click, that is the dial attempt and its wait.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].caption, "Error") << c.what;
        EXPECT_EQ(messages[0].text, "COM I/O Error") << c.what;
        EXPECT_FALSE(dial->Timer()->isActive()) << c.what;
        EXPECT_GE(ms, c.minMs) << c.what;
        EXPECT_LT(ms, c.minMs + 3000) << c.what;
        if (line) {
            EXPECT_TRUE(line->written.empty()) << c.what;
        }
    }
}

TEST_F(Dialogs, AModemThatNeverStopsTalkingShowsItsFirst256Characters) {
    auto line = FakeModem();
    Dial();
    line->modem = platform::ModemCarrier;
    // With the carrier up and 5000 bytes waiting, there is never a gap. The answer is cut at 256
    // characters and the poll stops.
    line->Feed(std::vector<std::uint8_t>(5000, 'R'));
    dial->Timer()->start();
    TApplication::RunAction(dial.get(), [this] { dial->Timer1Timer(); });
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QString(256, 'R'));
    EXPECT_FALSE(dial->Timer()->isActive());
}

TEST_F(Dialogs, ClosingTheMainWindowEndsTheProgramWithADialogOpen) {
    auto line = FakeModem();
    program = CreateProgram(QString::fromStdString((dir / "tavrelo.ini").string()));
    program->Form1->show();
    program->FOptions->open();
    program->FormConnect->open();
    program->FormConnect->findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText("5");
    // The dial starts the carrier poll, so the close has to stop a running timer while both
    // dialogs are open.
    ClickIn(program->FormConnect.get(), "Button1");  // dialling: the carrier poll runs
    ASSERT_TRUE(program->FormConnect->Timer()->isActive());

    bool timedOut = false;
    // A zero-delay single shot fires once exec has started the event loop, and then closes the
    // main window.
    QTimer::singleShot(0, program->Form1.get(), [this] { program->Form1->close(); });
    // The 5-second guard exits with 1. An exit code of 0 and timedOut still false show that the
    // close itself ended the loop.
    QTimer::singleShot(5000, program->Form1.get(), [&timedOut] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_FALSE(program->Form1->isVisible());
    EXPECT_FALSE(program->FOptions->isVisible());
    EXPECT_FALSE(program->FormConnect->isVisible());
    EXPECT_FALSE(program->FormConnect->Timer()->isActive());
}
