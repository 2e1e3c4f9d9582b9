// The simulated adapter's answers, its framing, its state file, and the
// real client against it on a pty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "tests/support/Frames.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::sim;
using Clock = std::chrono::steady_clock;
using tavrelo::test::WithCrc;

namespace {

// Builds a Modbus RTU read request: unit, function 3, register high then low, a two-byte quantity
// with only its low byte set, then the CRC from WithCrc; ReadRequest(0xF000) is 00 03 F0 00 00 01
// plus two CRC bytes, eight in all.
Bytes ReadRequest(std::uint16_t reg, std::uint8_t unit = 0, std::uint8_t quantity = 1) {
    return WithCrc({unit, 0x03, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0, quantity});
}

// A write-multiple-registers request for one register: quantity 1, byte count 2, then the two data
// bytes, eleven bytes with the CRC.
Bytes WriteRequest(std::uint16_t reg, std::uint8_t d0, std::uint8_t d1) {
    return WithCrc({0, 0x10, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg), 0, 1, 2, d0, d1});
}

// mkdtemp replaces the X's and creates the folder; the destructor removes it with everything
// inside.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char t[] = "/tmp/tavrelo-sim-XXXXXX";
        path = mkdtemp(t);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace

// The cases share one simulator and run in order, so "write stored" only holds after the "write"
// before it.
TEST(Simulator, AnswersAsTheAdapterDoes) {
    SimOptions o;
    o.registers = ParseRegisters("F002=0700");
    AdapterSimulator sim(o);
    struct Case {
        const char* what;
        Bytes request;
        Bytes reply;
    };
    // Errors come back as the function code with 0x80 added plus a Modbus exception code: 0x02 for
    // odd, out-of-map or multi-register reads, 0x03 for a zero quantity or wrong byte count, 0x01
    // for an unsupported function. Another unit's request and a bad CRC get no reply at all.
    const Case cases[] = {
        {"read of the mode", ReadRequest(0xF000), WithCrc({0, 0x03, 0x02, 0x4D, 0x00})},
        {"read of a given register", ReadRequest(0xF002), WithCrc({0, 0x03, 0x02, 0x07, 0x00})},
        {"odd address", ReadRequest(0xF001), WithCrc({0, 0x83, 0x02})},
        {"past the map", ReadRequest(0xF00C), WithCrc({0, 0x83, 0x02})},
        {"two registers at once", ReadRequest(0xF000, 0, 2), WithCrc({0, 0x83, 0x02})},
        {"quantity 0", ReadRequest(0xF000, 0, 0), WithCrc({0, 0x83, 0x03})},
        {"another function", WithCrc({0, 0x04, 0xF0, 0x00, 0x00, 0x01}), WithCrc({0, 0x84, 0x01})},
        {"another unit", ReadRequest(0xF000, 5), {}},
        {"bad CRC", [] { Bytes b = ReadRequest(0xF000); b.back() ^= 1; return b; }(), {}},
        {"write", WriteRequest(0xF000, 0x53, 0x00), WithCrc({0, 0x10, 0xF0, 0x00, 0x00, 0x01})},
        {"write stored", ReadRequest(0xF000), WithCrc({0, 0x03, 0x02, 0x53, 0x00})},
        {"write with a wrong byte count",
         WithCrc({0, 0x10, 0xF0, 0x00, 0, 1, 4, 1, 2, 3, 4}), WithCrc({0, 0x90, 0x03})},
    };
    for (const auto& c : cases) EXPECT_EQ(sim.HandleFrame(c.request), c.reply) << c.what;
}

TEST(Simulator, InjectedFaults) {
    SimOptions o;
    // A forced exception applies to reads and writes of its register alike.
    o.exceptions[0xF002] = 6;
    o.corruptCrc.insert(0xF004);
    o.truncate.insert(0xF006);
    AdapterSimulator sim(o);
    EXPECT_EQ(sim.HandleFrame(ReadRequest(0xF002)), WithCrc({0, 0x83, 0x06}));
    EXPECT_EQ(sim.HandleFrame(WriteRequest(0xF002, 1, 0)), WithCrc({0, 0x90, 0x06}));
    Bytes bad = sim.HandleFrame(ReadRequest(0xF004));
    // The corrupted reply keeps its normal seven bytes, three of header, two of data and two of
    // CRC, but differs from the correct frame.
    ASSERT_EQ(bad.size(), 7u);
    EXPECT_NE(bad, WithCrc({0, 0x03, 0x02, 0x17, 0x00}));
    // A truncated reply is cut to four bytes.
    EXPECT_EQ(sim.HandleFrame(ReadRequest(0xF006)).size(), 4u);

    SimOptions silent;
    silent.silent = true;
    AdapterSimulator quiet(silent);
    EXPECT_TRUE(quiet.HandleFrame(ReadRequest(0xF000)).empty());
    // A silent simulator still counts the request it did not answer.
    EXPECT_EQ(quiet.RequestCount(), 1);
}

TEST(Simulator, RegisterArgumentsAreCheckedStrictly) {
    // ParseRegisters takes comma-separated ADDRESS=DATA pairs of four hex digits each. The bad
    // ones are an odd address, two-digit data, no data, non-hex data, an address outside the map
    // and five-digit data.
    EXPECT_EQ(ParseRegisters("F000=4D00,F00A=8D00").at(0xF00A), (RegisterBytes{0x8D, 0x00}));
    for (const char* bad : {"F001=0000", "F000=4D", "F000", "F000=XY00", "E000=0000", "F000=4D000"})
        EXPECT_THROW(ParseRegisters(bad), std::invalid_argument) << bad;
    EXPECT_EQ(ParseException("F004=2"), (std::pair<std::uint16_t, std::uint8_t>{0xF004, 2}));
    // The exception code must fit in a byte, so 256 is refused.
    EXPECT_THROW(ParseException("F004=256"), std::invalid_argument);
}

TEST(Simulator, StateFileIsSavedAtStartAndAfterEveryWriteAndLoadedAgain) {
    TempDir dir;
    const auto state = (dir.path / "adapter.state").string();
    {
        SimOptions o;
        o.statePath = state;
        AdapterSimulator sim(o);
        EXPECT_TRUE(std::filesystem::exists(state)) << "saved at start, so that a state file it cannot write shows at once";
        sim.HandleFrame(WriteRequest(0xF002, 0x2A, 0x00));
        // The write leaves no temporary file behind beside the state file.
        EXPECT_FALSE(std::filesystem::exists(state + ".tmp"));
    }
    SimOptions o;
    o.statePath = state;
    AdapterSimulator again(o);
    EXPECT_EQ(again.Registers().at(0xF002), (RegisterBytes{0x2A, 0x00}));
    // A register never written keeps its starting value after the reload.
    EXPECT_EQ(again.Registers().at(0xF000), (RegisterBytes{0x4D, 0x00}));

    // A state that cannot be saved is an error at start, not a silent loss later.
    SimOptions broken;
    broken.statePath = (dir.path / "missing-folder" / "state").string();
    EXPECT_THROW(AdapterSimulator{broken}, std::runtime_error);
    // ... and so is one that can no longer be saved.
    AdapterSimulator sim(o);
    std::filesystem::remove_all(dir.path);
    EXPECT_THROW(sim.HandleFrame(WriteRequest(0xF002, 1, 0)), std::runtime_error);
}

TEST(FrameAssembler, SplitsByLengthAndBySilence) {
    FrameAssembler a;
    const auto t0 = Clock::now();
    const Bytes read = ReadRequest(0xF000);
    // A read request arriving in pieces is complete at its eighth byte.
    EXPECT_TRUE(a.Add(read.data(), 3, t0).empty());
    // Nothing is returned after three bytes; five more complete the eight-byte read, its length
    // known from function 3.
    auto frames = a.Add(read.data() + 3, 5, t0 + std::chrono::microseconds(500));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], read);

    // Two requests in one burst.
    Bytes two = read;
    const Bytes write = WriteRequest(0xF002, 1, 0);
    two.insert(two.end(), write.begin(), write.end());
    // A 19-byte burst is split by length into the 8-byte read and the 11-byte write.
    frames = a.Add(two.data(), two.size(), t0 + std::chrono::milliseconds(20));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1], write);

    // A fragment followed by silence is dropped before the next request.
    const std::uint8_t junk[] = {0x00, 0x03, 0xF0};
    // A 10 ms gap before the next bytes makes the assembler drop the three-byte fragment instead
    // of prefixing it to the read.
    a.Add(junk, 3, t0 + std::chrono::milliseconds(40));
    frames = a.Add(read.data(), read.size(), t0 + std::chrono::milliseconds(50));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], read);

    // A frame of unknown length ends at the silence.
    const Bytes other = WithCrc({0, 0x2B, 0x0E});
    a.Add(other.data(), other.size(), t0 + std::chrono::milliseconds(60));
    // Function 0x2B has no known length, so the frame stays open: not ended 2 ms after its bytes,
    // ended by 5 ms.
    EXPECT_FALSE(a.Idle(t0 + std::chrono::milliseconds(62)));
    auto ended = a.Idle(t0 + std::chrono::milliseconds(65));
    ASSERT_TRUE(ended);
    EXPECT_EQ(*ended, other);
}

TEST(SimulatorOnPty, TheRealClientReadsAndPrograms) {
    const tavrelo::test::GlobalState state;
    InProcessSimulator sim;
    // Port number 1 is mapped to the simulator's pty through the global CurrentPort, and SetupLink
    // runs before the adapter calls.
    CurrentPort = std::make_unique<TComPort>(1, sim.DevicePath());
    SetupLink();
    // Programs slave mode at address 12, then 57600 baud with odd parity; the read-back must show
    // each of those values.
    EXPECT_EQ(adapter::ProgramMode(false, 12), kResultOk);
    EXPECT_EQ(adapter::ProgramUart(adapter::RateIndex(57600), 1, adapter::Parity::Odd), kResultOk);
    const auto r = adapter::ReadSettings();
    EXPECT_EQ(r.result, kResultOk);
    EXPECT_FALSE(r.settings.master);
    EXPECT_EQ(r.settings.address, 12);
    EXPECT_EQ(r.settings.rate, 57600u);
    EXPECT_EQ(r.settings.parity, adapter::Parity::Odd);
}

TEST(SimulatorOnPty, WireTimingPacesTheReply) {
    SimOptions o;
    o.wireTiming = true;
    const tavrelo::test::GlobalState state;
    InProcessSimulator sim(o);
    CurrentPort = std::make_unique<TComPort>(1, sim.DevicePath());
    SetupLink();
    std::uint8_t data[2];
    const auto t0 = Clock::now();
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // 8.6 ms of silence, then 7 reply characters of 1.146 ms each (the first at once).
    EXPECT_GE(ms, 8.594 + 6 * 1.14);
    EXPECT_LT(ms, 500.0);
}
