// The Win32 serial backend on a real Win32 serial API (Wine's), with the
// simulated adapter behind the port named by TAVRELO_TEST_PORT (e.g. COM5).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "modbus/ModbusProcs.h"
#include "platform/Clock.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "tests/support/Frames.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::WithCrc;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The port name comes from the environment; it is empty when the variable is unset, which makes
// the fixture skip.
std::string TestPort() {
    const char* p = std::getenv("TAVRELO_TEST_PORT");
    return p ? p : "";
}

// Wine's serial layer lets a device be opened twice, which Windows refuses.
bool UnderWine() {
    // Wine is detected by ntdll exporting wine_get_version.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// An open port at 9600 8N1 with the simulated adapter behind it.
class Win32Port : public ::testing::Test {
protected:
    // Skips when no port is named and puts the failure text into the assertion message. Both
    // queues are purged so that bytes left by an earlier test are not read here.
    void SetUp() override {
        if (TestPort().empty()) GTEST_SKIP() << "TAVRELO_TEST_PORT names no port";
        h = SerialOpen(TestPort(), &failure);
        ASSERT_NE(h, kInvalidSerialHandle) << SerialFailureText(failure);
        ASSERT_TRUE(SerialSetSettings(h, SerialSettings{9600, 8, ParityNone, StopBitsOne, FlagBinary}));
        ASSERT_TRUE(SerialPurge(h, PurgeRx | PurgeTx));
    }
    void TearDown() override { SerialClose(h); }

    // Sends a read request to address 0x00, function 0x03, for register 0xF000 with a count of 1,
    // plus CRC. The adapter answers with 7 bytes.
    void SendReadRequest() {
        const auto frame = WithCrc({0x00, 0x03, 0xF0, 0x00, 0x00, 0x01});
        std::uint32_t written = 0;
        ASSERT_TRUE(SerialWrite(h, frame.data(), static_cast<std::uint32_t>(frame.size()), written));
        ASSERT_EQ(written, frame.size());
    }

    SerialHandle h = kInvalidSerialHandle;
    SerialFailure failure;
};

}  // namespace

TEST(Win32Open, AMissingPortSaysWhy) {
    SerialFailure f;
    EXPECT_EQ(SerialOpen("COM199", &f), kInvalidSerialHandle);
    EXPECT_TRUE(f.failed());
    EXPECT_FALSE(SerialFailureText(f).empty());
    // On Win32 a COM name is passed through unchanged.
    EXPECT_EQ(ResolveDevicePath("COM3"), "COM3");
}

TEST_F(Win32Port, IsExclusiveAndReleasedAtOnceOnClose) {
    SerialFailure second;
    SerialHandle again = SerialOpen(TestPort(), &second);
    // If the second open succeeded under Wine, that handle is closed before skipping so the port
    // is not left open twice.
    if (again != kInvalidSerialHandle && UnderWine()) {
        SerialClose(again);
        GTEST_SKIP() << "Wine does not hold serial devices exclusively; Windows does";
    }
    EXPECT_EQ(again, kInvalidSerialHandle);
    // Either refusal code is accepted for a port that is already held.
    EXPECT_TRUE(second.code == SerialErrorCode::AccessDenied || second.code == SerialErrorCode::Busy)
        << SerialFailureText(second);
    // Closing `again` is harmless when it is invalid. The fixture's handle is then closed and the
    // port reopened at once to show it was released.
    SerialClose(again);
    SerialClose(h);
    h = SerialOpen(TestPort(), &failure);
    EXPECT_NE(h, kInvalidSerialHandle) << SerialFailureText(failure);
}

TEST_F(Win32Port, LineSettingsReadBack) {
    SerialSettings s;
    ASSERT_TRUE(SerialGetSettings(h, s));
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, ParityNone);
    EXPECT_EQ(s.StopBits, StopBitsOne);
    EXPECT_TRUE(s.Flags & FlagBinary);
    ASSERT_TRUE(SerialSetSettings(h, SerialSettings{115200, 8, ParityNone, StopBitsTwo, FlagBinary}));
    ASSERT_TRUE(SerialGetSettings(h, s));
    EXPECT_EQ(s.BaudRate, 115200u);
    EXPECT_EQ(s.StopBits, StopBitsTwo);
}

TEST_F(Win32Port, TimeoutsReadBack) {
    ASSERT_TRUE(SerialSetTimeouts(h, SerialTimeouts{0, 2, 500, 0, 0}));
    SerialTimeouts t;
    ASSERT_TRUE(SerialGetTimeouts(h, t));
    EXPECT_EQ(t.ReadTotalMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalConstant, 500u);
}

TEST_F(Win32Port, AReadReturnsAsSoonAsEveryByteHasArrived) {
    // 7 bytes are allowed 20×7+1000 = 1140 ms; the reply must arrive well inside 1000 ms.
    ASSERT_TRUE(SerialSetTimeouts(h, SerialTimeouts{0, 20, 1000, 0, 0}));
    SendReadRequest();
    std::uint8_t reply[7]{};
    std::uint32_t got = 0;
    const auto t0 = Clock::now();
    ASSERT_TRUE(SerialRead(h, reply, 7, got));
    EXPECT_EQ(got, 7u);
    EXPECT_LT(MsSince(t0), 1000.0);
    // The 7-byte reply is address 00, function 03, byte count 02, register value 4D 00, then the
    // CRC.
    EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 7), WithCrc({0x00, 0x03, 0x02, 0x4D, 0x00}));
}

TEST_F(Win32Port, AReadTimeoutReturnsFewerBytes) {
    // 10 bytes are asked for but only 7 come, so the read waits out 20×10+100 = 300 ms.
    ASSERT_TRUE(SerialSetTimeouts(h, SerialTimeouts{0, 20, 100, 0, 0}));
    SendReadRequest();
    std::uint8_t reply[10]{};
    std::uint32_t got = 0;
    const auto t0 = Clock::now();
    ASSERT_TRUE(SerialRead(h, reply, 10, got));  // a time-out is no failure
    const double ms = MsSince(t0);
    EXPECT_EQ(got, 7u);
    EXPECT_GE(ms, 290.0);  // 20 x 10 + 100, less the clock's granularity
    EXPECT_LT(ms, 2000.0);
}

TEST_F(Win32Port, PurgeDiscardsTheInputQueue) {
    SendReadRequest();
    // Leaves time for the adapter's 7-byte reply to reach the input queue before it is counted.
    std::this_thread::sleep_for(200ms);
    std::uint32_t errors = 0;
    SerialQueueStatus st;
    ASSERT_TRUE(SerialClearErrors(h, errors, st));
    EXPECT_EQ(st.InQueue, 7u);
    ASSERT_TRUE(SerialPurge(h, PurgeRx));
    ASSERT_TRUE(SerialClearErrors(h, errors, st));
    EXPECT_EQ(st.InQueue, 0u);
}

TEST_F(Win32Port, ModemLinesWhereTheDeviceHasThem) {
    std::uint32_t modem = 0;
    // Skips when the modem status cannot be read, naming the reason.
    if (!SerialGetModemStatus(h, modem))
        GTEST_SKIP() << "the port has no modem lines (a pty behind Wine): " << SerialFailureText(SerialLastFailure(h));
    EXPECT_TRUE(SerialEscapeFunction(h, SerialEscape::SetDtr));
}

TEST_F(Win32Port, TheRtuMasterReadsTheAdapter) {
    // The fixture's handle is closed so that TComPort can open the same port. h is set invalid so
    // that TearDown does not close it again.
    const tavrelo::test::GlobalState state;
    SerialClose(h);
    h = kInvalidSerialHandle;
    CurrentPort = std::make_unique<TComPort>(1, TestPort());
    ASSERT_NE(CurrentPort->Handle, kInvalidSerialHandle);
    SetupLink();
    std::uint8_t data[2] = {};
    const auto t0 = Clock::now();
    // Reads one register at 0xF000 from address 0. data[0] receives the reply's first value byte,
    // 0x4D.
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    EXPECT_GE(MsSince(t0), 8.5);  // the silent intervals, timed on the performance counter
    EXPECT_EQ(data[0], 0x4D);
}
