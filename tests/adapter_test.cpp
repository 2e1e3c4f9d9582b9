// The register map's encodings and decodings, and the configuration
// commands against the simulated adapter through the fake device.
#include <gtest/gtest.h>

#include <cmath>

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "sim/AdapterSimulator.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::adapter;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The parameters come in a different order from the RegisterValues fields, which are mode,
// address, rate code, frame format, character timer and monitor. Mode defaults to 0x4D, which the
// tests decode as master.
RegisterValues Values(std::uint16_t rateCode, std::uint16_t charTimer, std::uint16_t frameFormat = 0,
                      std::uint16_t monitor = 0, std::uint16_t address = 0, std::uint16_t mode = 0x4D) {
    return RegisterValues{mode, address, rateCode, frameFormat, charTimer, monitor};
}

}  // namespace

TEST(RegisterMap, RateTableBothWays) {
    // codes[i] belongs to kRates[i]; for example, code 23 is index 3, which the decoding cases
    // below also treat as 9600. The checks cover both directions and the index. 300 has no code,
    // and 4 and 0 map to no rate.
    const std::uint8_t codes[] = {191, 95, 47, 23, 15, 11, 7, 5, 3, 2, 1};
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        EXPECT_EQ(RateCode(kRates[i]), codes[i]);
        EXPECT_EQ(RateFromCode(codes[i]), kRates[i]);
        EXPECT_EQ(RateIndex(kRates[i]), static_cast<int>(i));
    }
    EXPECT_FALSE(RateCode(300));
    EXPECT_FALSE(RateFromCode(4));
    EXPECT_FALSE(RateFromCode(0));
}

TEST(RegisterMap, CharacterTimerWorkedValues) {
    // BytesFromValue puts the low byte first, so CharacterTimer(9600) == 0xFEF8 gives F8 FE.
    EXPECT_EQ(BytesFromValue(CharacterTimer(9600)), (std::array<std::uint8_t, 2>{0xF8, 0xFE}));
    EXPECT_EQ(BytesFromValue(CharacterTimer(115200)), (std::array<std::uint8_t, 2>{0xEA, 0xFF}));
    EXPECT_EQ(BytesFromValue(CharacterTimer(1200)), (std::array<std::uint8_t, 2>{0xC0, 0xF7}));
}

TEST(RegisterMap, DecodingEdgeCases) {
    struct Case {
        const char* what;
        RegisterValues values;
        int rateIndex;
        int stopBits;
        std::optional<Parity> parity;
        std::int64_t seconds;
        int address;
    };
    // The rate is decided by the code and the timer together: 23 with the 19200 timer gives -1. A
    // raw value is also accepted when its timer matches: 0x2580 is 9600 and 0xE100 is 57600. Ticks
    // read back in whole seconds (2000 ticks is 142 s), and only D0 of the address counts (0x0107
    // is 7).
    const Case cases[] = {
        {"23 with F8 FE is 9600", Values(23, 0xFEF8), 3, 1, Parity::None, 0, 0},
        {"23 with the 19200 timer 7C FF is no rate", Values(23, 0xFF7C), -1, 1, Parity::None, 0, 0},
        {"80 25 (v = 9600, no code) with F8 FE is 9600", Values(0x2580, 0xFEF8), 3, 1, Parity::None, 0, 0},
        {"00 E1 (v = 57600) with its timer is 57600", Values(0xE100, CharacterTimer(57600)), 8, 1, Parity::None, 0, 0},
        {"code 4 is no rate", Values(4, CharacterTimer(4)), -1, 1, Parity::None, 0, 0},
        {"format 1 is even, one stop bit", Values(23, 0xFEF8, 1), 3, 1, Parity::Even, 0, 0},
        {"format 2 is odd", Values(23, 0xFEF8, 2), 3, 1, Parity::Odd, 0, 0},
        {"format 3 marks no parity", Values(23, 0xFEF8, 3), 3, 1, std::nullopt, 0, 0},
        {"format 4 is two stop bits", Values(23, 0xFEF8, 4), 3, 2, Parity::None, 0, 0},
        {"format 8 is two stop bits", Values(23, 0xFEF8, 8), 3, 2, Parity::None, 0, 0},
        {"2000 ticks is 142 s", Values(23, 0xFEF8, 0, 2000), 3, 1, Parity::None, 142, 0},
        {"1409 ticks is 100 s", Values(23, 0xFEF8, 0, 1409), 3, 1, Parity::None, 100, 0},
        {"address 250 stands", Values(23, 0xFEF8, 0, 0, 250), 3, 1, Parity::None, 0, 250},
        {"address takes D0 only", Values(23, 0xFEF8, 0, 0, 0x0107), 3, 1, Parity::None, 0, 7},
    };
    for (const auto& c : cases) {
        const AdapterSettings s = Decode(c.values);
        EXPECT_EQ(s.rateIndex, c.rateIndex) << c.what;
        EXPECT_EQ(s.stopBits, c.stopBits) << c.what;
        EXPECT_EQ(s.parity, c.parity) << c.what;
        EXPECT_EQ(s.monitorSeconds, c.seconds) << c.what;
        EXPECT_EQ(s.address, c.address) << c.what;
    }
    // Master depends on D0 alone being 0x4D; 0x53, 0x00 and a D1 of 0x11 are covered.
    EXPECT_TRUE(Decode(Values(23, 0xFEF8, 0, 0, 0, 0x004D)).master);
    EXPECT_FALSE(Decode(Values(23, 0xFEF8, 0, 0, 0, 0x0053)).master);
    EXPECT_FALSE(Decode(Values(23, 0xFEF8, 0, 0, 0, 0x0000)).master);
    EXPECT_TRUE(Decode(Values(23, 0xFEF8, 0, 0, 0, 0x114D)).master);  // D1 does not count
}

TEST(RegisterMap, EveryWholeSecondSurvivesARoundTrip) {
    // Checks every whole second from 0 to kMaxMonitorSeconds, and pins 1 s to 15 ticks and 100 s
    // to 1409.
    for (std::int64_t s = 0; s <= kMaxMonitorSeconds; ++s) EXPECT_EQ(MonitorSeconds(MonitorTicks(s)), s) << s;
    EXPECT_EQ(MonitorTicks(0), 0);
    EXPECT_EQ(MonitorTicks(1), 15);
    EXPECT_EQ(MonitorTicks(100), 1409);
}

TEST(RegisterMap, RoundingIsHalvesToEvenAndRefusesNaN) {
    // Ties go to the even neighbour (2.5 gives 2, 3.5 gives 4, -0.5 gives 0). NaN and 1e300 throw
    // ConversionError.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-0.5), 0);
    EXPECT_EQ(RoundHalfEven(246.6), 247);
    EXPECT_THROW(RoundHalfEven(std::nan("")), ConversionError);
    EXPECT_THROW(RoundHalfEven(1e300), ConversionError);
}

TEST(ResultText, EveryCode) {
    // Codes 1 to 8 are named exceptions and -1, -2, -3 and -5 have texts of their own. Every other
    // code, -4 included, is printed with "Unknown Error Code".
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "OK"},
        {1, "Ex 01 ILLEGAL FUNCTION"},
        {2, "Ex 02 ILLEGAL DATA ADDRESS"},
        {3, "Ex 03 ILLEGAL DATA VALUE"},
        {4, "Ex 04 SLAVE DEVICE FAILURE"},
        {5, "Ex 05 ACKNOWLEDGE"},
        {6, "Ex 06 SLAVE DEVICE BUSY"},
        {7, "Ex 07 NEGATIVE ACKNOWLEDGE"},
        {8, "Ex 08 MEMORY PARITY ERROR"},
        {-1, "Illegal Parameter"},
        {-2, "Frame CRC Error"},
        {-3, "COM I/O Error"},
        {-5, "Invalid Response: Exception Code 0"},
        {9, "9 Unknown Error Code"},
        {11, "11 Unknown Error Code"},
        {255, "255 Unknown Error Code"},
        {-4, "-4 Unknown Error Code"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(ResultText(code), text) << code;
}

// The commands against the simulated adapter, in-process through the fake
// device; `requests` records every request frame.
class Commands : public ::testing::Test {
protected:
    void SetUp() override { Connect({}); }

    // Each call replaces the simulator, the fake line and the global port. The responder records
    // every frame and answers it at once from the current simulator. instantTimeouts keeps silent
    // cases from waiting. The requests are cleared after SetupLink, so the counts cover only the
    // command under test.
    void Connect(sim::SimOptions options) {
        simulator = std::make_unique<sim::AdapterSimulator>(std::move(options));
        line = std::make_shared<FakeLine>();
        line->instantTimeouts = true;
        line->responder = [this](const Bytes& frame) {
            requests.push_back(frame);
            return simulator->HandleFrame(frame);
        };
        CurrentPort = std::make_unique<TComPort>(1, OpenFake(line));
        SetupLink();
        requests.clear();
    }

    test::GlobalState state;
    std::unique_ptr<sim::AdapterSimulator> simulator;
    std::shared_ptr<FakeLine> line;
    std::vector<Bytes> requests;
};

TEST_F(Commands, ReadDecodesTheSixRegistersInOrder) {
    // The six reads go to F000, F002 and on to F00A: byte 2 is the high address byte and byte 3
    // the low one. Without options the simulator reads as master, address 1, 9600 and 10 s.
    const ReadOutcome r = ReadSettings();
    ASSERT_EQ(r.result, kResultOk);
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(requests[i][2], 0xF0);
        EXPECT_EQ(requests[i][3], 2 * i);
    }
    EXPECT_TRUE(r.settings.master);
    EXPECT_EQ(r.settings.address, 1);
    EXPECT_EQ(r.settings.rate, 9600u);
    EXPECT_EQ(r.settings.monitorSeconds, 10);
}

TEST_F(Commands, ReadStopsAtTheFirstFailure) {
    sim::SimOptions o;
    // An exception on F000 stops the read after one request. On F006, the fourth register, it
    // stops after four.
    o.exceptions[0xF000] = 2;
    Connect(o);
    EXPECT_EQ(ReadSettings().result, 2);
    EXPECT_EQ(requests.size(), 1u);

    o.exceptions = {{0xF006, 4}};
    Connect(o);
    EXPECT_EQ(ReadSettings().result, 4);
    EXPECT_EQ(requests.size(), 4u);
}

TEST_F(Commands, MasterSendsOneWriteAndSlaveTwo) {
    EXPECT_EQ(ProgramMode(true, 99), kResultOk);
    ASSERT_EQ(requests.size(), 1u);
    // Unit 0, function 0x10, register F000, one register, 2 bytes, data 4D 00 with D0 first, then
    // the CRC. The address 99 is never sent for a master.
    EXPECT_EQ(requests[0], (Bytes{0x00, 0x10, 0xF0, 0x00, 0x00, 0x01, 0x02, 0x4D, 0x00, 0x6E, 0x9F}));

    requests.clear();
    // A slave takes two writes: the mode 0x53 to F000, then the address to F002 with D0 = 17 and
    // D1 = 0.
    EXPECT_EQ(ProgramMode(false, 17), kResultOk);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0][7], 0x53);
    EXPECT_EQ(requests[1][3], 0x02);
    EXPECT_EQ(requests[1][7], 17);
    EXPECT_EQ(requests[1][8], 0);
    EXPECT_EQ(ReadSettings().settings.address, 17);

    sim::SimOptions o;
    o.exceptions[0xF000] = 4;
    Connect(o);
    EXPECT_EQ(ProgramMode(false, 17), 4);
    EXPECT_EQ(requests.size(), 1u);  // no address write after a failed mode write
}

TEST_F(Commands, UartWorkedExampleFrames) {
    // The writes go in this order: rate code 0x17 (23) to F004, format 1 (even) to F006, then the
    // 9600 timer F8 FE to F008.
    EXPECT_EQ(ProgramUart(RateIndex(9600), 1, Parity::Even), kResultOk);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Bytes{0x00, 0x10, 0xF0, 0x04, 0x00, 0x01, 0x02, 0x17, 0x00, 0x55, 0xBB}));
    EXPECT_EQ(requests[1], (Bytes{0x00, 0x10, 0xF0, 0x06, 0x00, 0x01, 0x02, 0x01, 0x00, 0x5A, 0x39}));
    EXPECT_EQ(requests[2], (Bytes{0x00, 0x10, 0xF0, 0x08, 0x00, 0x01, 0x02, 0xF8, 0xFE, 0x98, 0xC7}));
}

TEST_F(Commands, UartStopsAtTheFirstFailureAndNeedsARate) {
    sim::SimOptions o;
    // A failure on F006 leaves the timer unwritten, so there are two requests. Rate indexes -1 and
    // 11 are refused before anything is sent.
    o.exceptions[0xF006] = 3;
    Connect(o);
    EXPECT_EQ(ProgramUart(0, 1, Parity::None), 3);
    EXPECT_EQ(requests.size(), 2u);

    requests.clear();
    EXPECT_EQ(ProgramUart(-1, 1, Parity::None), kResultIllegalParameter);
    EXPECT_EQ(ProgramUart(11, 1, Parity::None), kResultIllegalParameter);
    EXPECT_TRUE(requests.empty());
}

TEST_F(Commands, EveryUartChoiceReadsBack) {
    // The simulator keeps its registers across iterations, so each read must reflect the write
    // just made.
    for (int rate = 0; rate < static_cast<int>(kRates.size()); ++rate) {
        for (auto [stop, parity] : {std::pair{1, Parity::None}, std::pair{1, Parity::Even}, std::pair{1, Parity::Odd},
                                    std::pair{2, Parity::None}}) {
            ASSERT_EQ(ProgramUart(rate, stop, parity), kResultOk);
            const ReadOutcome r = ReadSettings();
            ASSERT_EQ(r.result, kResultOk);
            EXPECT_EQ(r.settings.rateIndex, rate);
            EXPECT_EQ(r.settings.stopBits, stop);
            EXPECT_EQ(r.settings.parity, parity);
        }
    }
}

TEST_F(Commands, MonitorTicksFromRoundedSeconds) {
    // 2.5 rounds to 2 seconds, sent as 29 ticks; 3.5 rounds to 4, sent as 57. Bytes 7 and 8 are
    // the data, D0 first.
    EXPECT_EQ(ProgramMonitor(RoundHalfEven(2.5)), kResultOk);
    EXPECT_EQ(ValueFromBytes(requests.back()[7], requests.back()[8]), 29);
    EXPECT_EQ(ReadSettings().settings.monitorSeconds, 2);
    EXPECT_EQ(ProgramMonitor(RoundHalfEven(3.5)), kResultOk);
    EXPECT_EQ(ValueFromBytes(requests.back()[7], requests.back()[8]), 57);
}

TEST_F(Commands, NoAdapterGivesComIoError) {
    // A silent adapter gives kResultShortResponse, which prints as "COM I/O Error", after a single
    // request with no retry.
    sim::SimOptions o;
    o.silent = true;
    Connect(o);
    const ReadOutcome r = ReadSettings();
    EXPECT_EQ(r.result, kResultShortResponse);
    EXPECT_EQ(ResultText(r.result), "COM I/O Error");
    EXPECT_EQ(requests.size(), 1u);
}
