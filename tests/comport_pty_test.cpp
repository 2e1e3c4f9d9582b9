// The port object over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "serial/ComPort.h"
#include "tests/support/PtyPair.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::PtyPair;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Steady clock, so a wall-clock change during a test cannot stretch or shrink the measured time;
// the result is fractional milliseconds.
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Members are built in declaration order before SetUp runs, so the pty already exists when its
// slave path is bound to "COM3"; any TComPort(3) in a test then opens that pty.
class ComPortPty : public ::testing::Test {
protected:
    void SetUp() override { SetDevicePathOverride("COM3", pty.SlavePath()); }
    test::GlobalState state;
    PtyPair pty;
};

}  // namespace

TEST_F(ComPortPty, CreatingPortThreeOpensTheDeviceCom3StandsFor) {
    // Port number 3 becomes the name COM3, which the override in SetUp resolves to the pty's slave
    // path.
    TComPort port(3);
    EXPECT_EQ(ComPortName(3), "COM3");
    EXPECT_EQ(port.DevicePath, pty.SlavePath());
    EXPECT_NE(port.Handle, kInvalidSerialHandle);
    EXPECT_EQ(port.PortNumber, 3u);
    // Creation asks for odd parity, which a pty cannot do, and says so.
    EXPECT_EQ(port.LastStatus, kStatusCallFailed);
    // The cached settings keep the parity and stop bits that creation asked for, even though the
    // device refused the parity.
    EXPECT_EQ(port.Dcb.Parity, ParityOdd);
    EXPECT_EQ(port.Dcb.StopBits, StopBitsTwo);
}

// Opening is exclusive: a second port on a held device fails with Busy instead of sharing the
// handle.
TEST_F(ComPortPty, AHeldPortCannotBeOpenedTwiceAndReopensAtOnceAfterDestruction) {
    auto first = std::make_unique<TComPort>(3);
    ASSERT_NE(first->Handle, kInvalidSerialHandle);
    TComPort second(3);
    EXPECT_EQ(second.Handle, kInvalidSerialHandle);
    EXPECT_EQ(second.LastStatus, kStatusCallFailed);
    EXPECT_EQ(second.OpenFailure.code, SerialErrorCode::Busy);
    // Destroying the first port releases the device, so the third open succeeds straight away,
    // with no delay in between.
    first.reset();
    TComPort third(3);
    EXPECT_NE(third.Handle, kInvalidSerialHandle);
    EXPECT_FALSE(third.OpenFailure.failed());
}

TEST_F(ComPortPty, SetParamsRatesAndCodes) {
    TComPort port(3);
    SerialSettings dev;

    port.SetParams(12, 8, 1, 0);
    EXPECT_EQ(port.LastStatus, kStatusOk);
    // Reads the settings back from the device rather than from Dcb, so the checks show what the
    // pty actually accepted.
    ASSERT_TRUE(SerialGetSettings(port.Handle, dev));
    EXPECT_EQ(dev.BaudRate, 9600u);
    EXPECT_EQ(dev.ByteSize, 8);
    EXPECT_EQ(dev.StopBits, StopBitsOne);
    EXPECT_EQ(port.Dcb.Flags, 1u);

    // Rate code 1 gives 115200, where code 12 gave 9600, and stop code 2 gives two stop bits.
    port.SetParams(1, 8, 2, 0);
    EXPECT_EQ(port.LastStatus, kStatusOk);
    ASSERT_TRUE(SerialGetSettings(port.Handle, dev));
    EXPECT_EQ(dev.BaudRate, 115200u);
    EXPECT_EQ(dev.StopBits, StopBitsTwo);

    // Stop code 3 leaves two stop bits in place.
    port.SetParams(12, 8, 3, 0);
    EXPECT_EQ(port.Dcb.StopBits, StopBitsTwo);
    ASSERT_TRUE(SerialGetSettings(port.Handle, dev));
    EXPECT_EQ(dev.StopBits, StopBitsTwo);
    EXPECT_EQ(dev.BaudRate, 9600u);

    // Code 1 is even and 2 is odd; a pty refuses both, which LastStatus shows,
    // and code 3 leaves the last parity standing.
    port.SetParams(12, 8, 0, 1);
    EXPECT_EQ(port.Dcb.Parity, ParityEven);
    EXPECT_EQ(port.LastStatus, kStatusCallFailed);
    port.SetParams(12, 8, 0, 2);
    EXPECT_EQ(port.Dcb.Parity, ParityOdd);
    port.SetParams(12, 8, 0, 3);
    EXPECT_EQ(port.Dcb.Parity, ParityOdd);
}

TEST_F(ComPortPty, SetParamsThrowsQueuedInputAway) {
    TComPort port(3);
    port.SetParams(12, 8, 1, 0);
    pty.Write({1, 2, 3, 4, 5});
    // Gives the written bytes time to reach the port side, so there is queued input for SetParams
    // to discard.
    std::this_thread::sleep_for(20ms);
    port.BytesTransferred = 77;
    port.SetParams(12, 8, 1, 0);
    EXPECT_EQ(port.LastStatus, kStatusOk);
    EXPECT_EQ(port.BytesTransferred, 77u);  // the drain does not count
    // With the input drained, the data-ready bit of the status is clear.
    EXPECT_EQ(port.GetStatus() & StatusDataReady, 0);
}

TEST_F(ComPortPty, GetCharTimesOutAfterTenTicks) {
    TComPort port(3);
    SetupLink(port);
    // Starts as true so that the test can see GetChar clear it on a time-out.
    bool received = true;
    auto t0 = Clock::now();
    port.GetChar(10, &received);
    double ms = MsSince(t0);
    EXPECT_EQ(port.LastStatus, kStatusTimeout);
    EXPECT_FALSE(received);
    // The bounds leave room for scheduling delay without accepting a read that returned at once or
    // hung.
    EXPECT_GE(ms, 550.0);
    EXPECT_LT(ms, 1500.0);
}

TEST_F(ComPortPty, CharactersBothWays) {
    TComPort port(3);
    SetupLink(port);
    port.PutChar('A');
    EXPECT_EQ(port.LastStatus, kStatusOk);
    EXPECT_EQ(port.BytesTransferred, 1u);
    // Reads from the master side, with a deadline, the byte the port sent.
    EXPECT_EQ(pty.Read(1, 500ms), std::vector<std::uint8_t>{'A'});

    pty.Write({'Z'});
    bool received = false;
    EXPECT_EQ(port.GetChar(10, &received), 'Z');
    EXPECT_TRUE(received);
    EXPECT_EQ(port.LastStatus, kStatusOk);

    // After a time-out the last staged byte is returned.
    EXPECT_EQ(port.GetChar(0, &received), 'Z');
    EXPECT_FALSE(received);
}

TEST_F(ComPortPty, SetupLinkTimeoutsGiveAReadTimeoutWithFewerBytes) {
    TComPort port(3);
    SetupLink(port);
    EXPECT_EQ(port.Dcb.BaudRate, 9600u);
    SerialTimeouts t;
    ASSERT_TRUE(SerialGetTimeouts(port.Handle, t));
    EXPECT_EQ(t.ReadInterval, 0u);
    // The multiplier is per byte, which is what makes the read below end early.
    EXPECT_EQ(t.ReadTotalMultiplier, 2u);  // round(11000 / 9600) + 1
    // A read of 5 bytes may wait 5 × 2 + 500 = 510 ms in all, which is where the lower bound below
    // comes from.
    EXPECT_EQ(t.ReadTotalConstant, 500u);
    // A write gets its wire time and a second: a stalled transmitter ends.
    EXPECT_EQ(t.WriteTotalMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalConstant, 1000u);

    pty.Write({1, 2});
    std::uint8_t buf[5];
    std::uint32_t got = 0;
    auto t0 = Clock::now();
    ASSERT_TRUE(SerialRead(port.Handle, buf, 5, got));
    double ms = MsSince(t0);
    EXPECT_EQ(got, 2u);
    // With ReadInterval at 0 the read returns its 2 bytes only when the whole 510 ms total has run
    // out.
    EXPECT_GE(ms, 510.0);
    EXPECT_LT(ms, 1500.0);
}
