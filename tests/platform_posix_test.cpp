// The POSIX serial-device backend over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/SerialDevice.h"
#include "tests/support/PtyPair.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo::platform;
using tavrelo::test::PtyPair;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Opens the port on construction and closes it on destruction, so an ASSERT that ends a test early
// still releases the device. The conversion to SerialHandle lets a Handle be passed straight to
// the Serial* calls.
struct Handle {
    SerialHandle h;
    explicit Handle(const std::string& path, SerialFailure* f = nullptr) : h(SerialOpen(path, f)) {}
    ~Handle() { SerialClose(h); }
    operator SerialHandle() const { return h; }
};

// Elapsed milliseconds as a double, taken on the steady clock so that a wall-clock change cannot
// move the timing bounds below.
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

// Two different refusals are checked. A missing path gives NotFound, carrying errno ENOENT and the
// system's text. A path that exists but is not a terminal gives NotSupported.
TEST(SerialOpen, ReportsWhyADeviceCannotBeOpened) {
    SerialFailure f;
    EXPECT_EQ(SerialOpen("/nonexistent/ttyX", &f), kInvalidSerialHandle);
    EXPECT_EQ(f.code, SerialErrorCode::NotFound);
    EXPECT_EQ(f.native, ENOENT);
    EXPECT_EQ(SerialFailureText(f), "No such file or directory");

    // mkstemp replaces the six X's with a unique suffix and creates the file, so the path exists
    // as a plain file rather than a tty.
    char name[] = "/tmp/tavrelo-notatty-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the path is needed, so the descriptor is closed before SerialOpen tries the file.
    close(fd);
    EXPECT_EQ(SerialOpen(name, &f), kInvalidSerialHandle);
    EXPECT_EQ(f.code, SerialErrorCode::NotSupported);
    std::remove(name);
}

TEST(SerialOpen, IsExclusiveAndReleasedAtOnceOnClose) {
    PtyPair pty;
    SerialFailure f;
    // The first open must succeed and must leave no failure recorded in f.
    SerialHandle first = SerialOpen(pty.SlavePath(), &f);
    ASSERT_NE(first, kInvalidSerialHandle);
    EXPECT_FALSE(f.failed());

    // Root passes TIOCEXCL, so this also shows the lock holding.
    EXPECT_EQ(SerialOpen(pty.SlavePath(), &f), kInvalidSerialHandle);
    EXPECT_EQ(f.code, SerialErrorCode::Busy);

    // The port is closed by hand and then reopened straight away, which shows that close releases
    // it at once.
    ASSERT_TRUE(SerialClose(first));
    Handle again(pty.SlavePath(), &f);
    EXPECT_NE(again.h, kInvalidSerialHandle);

    // The exclusive flag belongs to the tty, not the descriptor, and must
    // not outlive the port.
    int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);  // root passes TIOCEXCL
    ASSERT_GE(fd, 0);
    int excl = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &excl), 0);
    // While `again` holds the port, the tty reports the exclusive flag as set.
    EXPECT_EQ(excl, 1);
    // The port is closed through the layer and the wrapper is marked invalid, so its destructor
    // does not close the handle a second time.
    SerialClose(again.h);
    again.h = kInvalidSerialHandle;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &excl), 0);
    // Once the port is closed, the flag reads 0 again even though this raw descriptor is still
    // open.
    EXPECT_EQ(excl, 0);
    close(fd);
}

TEST(SerialSettingsOnPty, AppliesWhatThePtyCanDoAndRefusesTheRest) {
    PtyPair pty;
    Handle h(pty.SlavePath());
    ASSERT_NE(h.h, kInvalidSerialHandle);

    // Fields in order: baud rate, data bits, parity, stop bits, flags; here 9600 8N1 in binary
    // mode.
    SerialSettings s{9600, 8, ParityNone, StopBitsOne, FlagBinary};
    ASSERT_TRUE(SerialSetSettings(h, s));
    SerialSettings got;
    ASSERT_TRUE(SerialGetSettings(h, got));
    EXPECT_EQ(got.BaudRate, 9600u);
    EXPECT_EQ(got.ByteSize, 8);
    EXPECT_EQ(got.Parity, ParityNone);
    EXPECT_EQ(got.StopBits, StopBitsOne);

    s.BaudRate = 115200;
    s.StopBits = StopBitsTwo;
    ASSERT_TRUE(SerialSetSettings(h, s));
    ASSERT_TRUE(SerialGetSettings(h, got));
    EXPECT_EQ(got.BaudRate, 115200u);
    EXPECT_EQ(got.StopBits, StopBitsTwo);

    // A pty keeps 8 data bits and no parity; the layer says so.
    s.Parity = ParityOdd;
    // The reason for a refusal is kept per handle and read back through SerialLastFailure.
    EXPECT_FALSE(SerialSetSettings(h, s));
    EXPECT_EQ(SerialLastFailure(h).code, SerialErrorCode::NotSupported);
    s.Parity = ParityNone;
    s.ByteSize = 7;
    EXPECT_FALSE(SerialSetSettings(h, s));

    s.ByteSize = 8;
    // 12345 is a valid shape but not an accepted rate, so it fails with InvalidParameter. This is
    // told apart from NotSupported, which means the device cannot do a setting.
    s.BaudRate = 12345;
    EXPECT_FALSE(SerialSetSettings(h, s));
    EXPECT_EQ(SerialLastFailure(h).code, SerialErrorCode::InvalidParameter);
}

// A pty has no modem lines, so reading the status fails with NotSupported and raising DTR fails
// too.
TEST(SerialModemOnPty, FailsHonestly) {
    PtyPair pty;
    Handle h(pty.SlavePath());
    std::uint32_t modem = 0;
    EXPECT_FALSE(SerialGetModemStatus(h, modem));
    EXPECT_EQ(SerialLastFailure(h).code, SerialErrorCode::NotSupported);
    EXPECT_FALSE(SerialEscapeFunction(h, SerialEscape::SetDtr));
}

// Each test gets a fresh pty pair and a port set to 9600 8N1. `pty` is declared before `h`, so it
// is built first and `h`'s initializer can use its path. Destruction runs in reverse order,
// closing the port before the pty goes away.
class PtyIo : public ::testing::Test {
protected:
    void SetUp() override {
        // The open happens in the member initializer; SetUp only checks that it succeeded.
        ASSERT_NE(h.h, kInvalidSerialHandle);
        ASSERT_TRUE(SerialSetSettings(h, SerialSettings{9600, 8, ParityNone, StopBitsOne, FlagBinary}));
    }
    PtyPair pty;
    Handle h{pty.SlavePath()};
};

TEST_F(PtyIo, ReadTimeoutReturnsFewerBytesAfterMultiplierTimesCountPlusConstant) {
    // Timeout fields in order: interval, read multiplier, read constant, write multiplier, write
    // constant. Here no interval is set, so a 10-byte read is allowed 20×10+100 = 300 ms.
    ASSERT_TRUE(SerialSetTimeouts(h, SerialTimeouts{0, 20, 100, 0, 0}));
    pty.Write({1, 2, 3});
    std::uint8_t buf[10]{};
    // got starts at 99 so the check shows the read really overwrote it.
    std::uint32_t got = 99;
    auto t0 = Clock::now();
    // Only 3 of the 10 bytes ever arrive, yet the read still succeeds at its deadline with a short
    // count.
    ASSERT_TRUE(SerialRead(h, buf, 10, got));
    double ms = MsSince(t0);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buf[2], 3);
    EXPECT_GE(ms, 300.0);  // 20 x 10 + 100
    EXPECT_LT(ms, 1000.0);
}

TEST_F(PtyIo, ReadsEndAsTheTimeoutsSay) {
    // The far end sends `writes` (each after its delay) while the port reads
    // `count` bytes under `timeouts`.
    struct Write {
        std::chrono::milliseconds after;
        std::vector<std::uint8_t> bytes;
    };
    struct Case {
        const char* what;
        SerialTimeouts timeouts;
        std::uint32_t count;
        std::vector<Write> writes;
        std::uint32_t got;
        double atLeastMs, belowMs;
    };
    // Traces: (1) the deadline is 2×2+500 = 504 ms, but both bytes arrive at about 30 ms and the
    // read returns then. (2) All-zero timeouts mean no deadline, so the read ends at about 800 ms
    // when byte 2 arrives. (3) Bytes 1 and 2 come together, then a 300 ms gap exceeds the 50 ms
    // interval, so 2 of 4 are returned well before 250 ms.
    const Case cases[] = {
        {"returns as soon as every byte has arrived", {0, 2, 500, 0, 0}, 2, {{30ms, {0xAA, 0xBB}}}, 2, 25, 400},
        // 700 ms is longer than any time-out used here.
        {"zero time-outs wait for every byte", {}, 2, {{700ms, {1}}, {100ms, {2}}}, 2, 750, 5000},
        {"the interval time-out ends a read at the first gap", {50, 0, 0, 0, 0}, 4, {{0ms, {1, 2}}, {300ms, {3}}}, 2, 0,
         250},
    };
    for (const auto& c : cases) {
        // Clears bytes left over from the previous case, such as the third case's late byte 3, so
        // they cannot satisfy this read.
        ASSERT_TRUE(SerialPurge(h, PurgeRx));
        ASSERT_TRUE(SerialSetTimeouts(h, c.timeouts));
        // The peer thread writes while the main thread blocks in SerialRead. It captures `c` by
        // reference, which is safe because it is joined within the same iteration.
        std::thread peer([&] {
            for (const auto& w : c.writes) {
                std::this_thread::sleep_for(w.after);
                pty.Write(w.bytes);
            }
        });
        std::uint8_t buf[8]{};
        std::uint32_t got = 0;
        auto t0 = Clock::now();
        EXPECT_TRUE(SerialRead(h, buf, c.count, got)) << c.what;
        double ms = MsSince(t0);
        // The join comes before the checks. In the third case the read has already returned, so
        // this waits for the 300 ms write to finish.
        peer.join();
        EXPECT_EQ(got, c.got) << c.what;
        EXPECT_GE(ms, c.atLeastMs) << c.what;
        EXPECT_LT(ms, c.belowMs) << c.what;
        std::this_thread::sleep_for(20ms);  // the last write reaches the queue before the next purge
    }
}

TEST_F(PtyIo, QueueCountsAndPurge) {
    pty.Write({1, 2, 3, 4});
    // Gives the pty time to move the four bytes into the slave's input queue before they are
    // counted.
    std::this_thread::sleep_for(20ms);
    std::uint32_t errors = 99;
    SerialQueueStatus st;
    // Returns the line-error flags in `errors` and fills the queue counts in `st`.
    ASSERT_TRUE(SerialClearErrors(h, errors, st));
    EXPECT_EQ(st.InQueue, 4u);
    EXPECT_EQ(st.OutQueue, 0u);
    EXPECT_EQ(errors, 0u);  // a pty has no line errors
    EXPECT_FALSE(st.ImmediateCharWaiting);

    // After purging both directions the input count drops to 0.
    ASSERT_TRUE(SerialPurge(h, PurgeRx | PurgeTx));
    ASSERT_TRUE(SerialClearErrors(h, errors, st));
    EXPECT_EQ(st.InQueue, 0u);
}

TEST_F(PtyIo, WriteReachesTheFarEnd) {
    const std::uint8_t frame[] = {0x00, 0x03, 0xF0, 0x00};
    std::uint32_t written = 0;
    ASSERT_TRUE(SerialWrite(h, frame, sizeof frame, written));
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(pty.Read(4, 500ms), (std::vector<std::uint8_t>{0x00, 0x03, 0xF0, 0x00}));
}

TEST_F(PtyIo, AStalledWriteEndsAtItsTimeOutWithNothingWritten) {
    // Write allowance is 10 ms per byte plus 300 ms, which for this 8-byte frame is 380 ms.
    ASSERT_TRUE(SerialSetTimeouts(h, SerialTimeouts{0, 0, 0, 10, 300}));
    pty.StallOutput(true);
    const std::uint8_t frame[8] = {0x00, 0x03, 0xF0, 0x00, 0x00, 0x01, 0xB6, 0xDB};
    std::uint32_t written = 99;
    const auto t0 = Clock::now();
    ASSERT_TRUE(SerialWrite(h, frame, sizeof frame, written));  // a time-out is no failure
    const double ms = MsSince(t0);
    // A write that times out reports 0 bytes written, not a partial count.
    EXPECT_EQ(written, 0u);
    EXPECT_GE(ms, 380.0);  // 10 x 8 + 300
    EXPECT_LT(ms, 2000.0);
    pty.StallOutput(false);
}

// Every call on kInvalidSerialHandle returns false. The read leaves its count at 0, and the last
// failure is recorded as InvalidHandle.
TEST(SerialInvalidHandle, EveryCallFailsQuietly) {
    SerialHandle h = kInvalidSerialHandle;
    SerialSettings s;
    SerialTimeouts t;
    SerialQueueStatus st;
    std::uint32_t v = 0;
    std::uint8_t buf[4];
    EXPECT_FALSE(SerialGetSettings(h, s));
    EXPECT_FALSE(SerialSetSettings(h, s));
    EXPECT_FALSE(SerialClearErrors(h, v, st));
    EXPECT_FALSE(SerialGetModemStatus(h, v));
    EXPECT_FALSE(SerialEscapeFunction(h, SerialEscape::SetRts));
    EXPECT_FALSE(SerialPurge(h, PurgeRx));
    EXPECT_FALSE(SerialSetTimeouts(h, t));
    EXPECT_FALSE(SerialRead(h, buf, 4, v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(SerialWrite(h, buf, 4, v));
    EXPECT_FALSE(SerialClose(h));
    EXPECT_EQ(SerialLastFailure(h).code, SerialErrorCode::InvalidHandle);
}

// COMn maps to /dev/ttyS(n−1) and full paths pass through unchanged. An override wins over the
// default in ResolveDevicePath, DefaultDevicePath still gives the default, and an empty override
// removes it.
TEST(DevicePaths, DefaultsAndOverrides) {
    const tavrelo::test::GlobalState state;
    EXPECT_EQ(ResolveDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolveDevicePath("COM4"), "/dev/ttyS3");
    EXPECT_EQ(ResolveDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    SetDevicePathOverride("COM2", "/dev/ttyUSB1");
    EXPECT_EQ(ResolveDevicePath("COM2"), "/dev/ttyUSB1");
    EXPECT_EQ(DefaultDevicePath("COM2"), "/dev/ttyS1");
    SetDevicePathOverride("COM2", "");
    EXPECT_EQ(ResolveDevicePath("COM2"), "/dev/ttyS1");
}
