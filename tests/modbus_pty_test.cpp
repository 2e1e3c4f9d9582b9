// The RTU master against a peer on a real pty: the worked frames, the
// time-outs and the silent intervals. These tests time the line, so they run
// alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "tests/support/Frames.h"
#include "tests/support/PtyPair.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::PtyPair;
using tavrelo::test::WithCrc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

double MsBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// CurrentPort on the slave side of a pty, the test on the master side.
class PtyLink : public ::testing::Test {
protected:
    void SetUp() override {
        CurrentPort = std::make_unique<TComPort>(1, pty.SlavePath());
        ASSERT_NE(CurrentPort->Handle, kInvalidSerialHandle);
        SetupLink();
    }
    // Reads one request of `length` bytes, then answers with `reply`.
    std::future<Bytes> Answer(std::size_t length, Bytes reply) {
        return std::async(std::launch::async, [this, length, reply] {
            Bytes request = pty.Read(length, 3000ms);
            if (!reply.empty()) pty.Write(reply);
            return request;
        });
    }

    test::GlobalState state;
    PtyPair pty;
};

}  // namespace

TEST_F(PtyLink, ReadOfF000IsTheWorkedFrame) {
    auto peer = Answer(8, {0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4});
    std::uint8_t data[2] = {0xEE, 0xEE};
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    EXPECT_EQ(peer.get(), (Bytes{0x00, 0x03, 0xF0, 0x00, 0x00, 0x01, 0xB6, 0xDB}));
    EXPECT_EQ(data[0], 0x4D);
    EXPECT_EQ(data[1], 0x00);
}


TEST_F(PtyLink, WriteOfF000IsTheWorkedFrame) {
    auto peer = Answer(11, {0x00, 0x10, 0xF0, 0x00, 0x00, 0x01, 0x33, 0x18});
    const std::uint8_t data[2] = {0x4D, 0x00};
    EXPECT_EQ(WriteRegisters(0, data, 0xF000, 1, 2), kResultOk);
    EXPECT_EQ(peer.get(), (Bytes{0x00, 0x10, 0xF0, 0x00, 0x00, 0x01, 0x02, 0x4D, 0x00, 0x6E, 0x9F}));
}


TEST_F(PtyLink, ExceptionReplyToAWriteGivesItsCode) {
    auto peer = Answer(11, {0x00, 0x90, 0x02, 0x9C, 0x01});
    const std::uint8_t data[2] = {0x4D, 0x00};
    EXPECT_EQ(WriteRegisters(0, data, 0xF000, 1, 2), 2);
    peer.get();
}


TEST_F(PtyLink, AFrameOfTwoHundredFiftyBytesGoesOutWithItsCrc) {
    Bytes frame(250);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
    auto peer = Answer(252, {});
    EXPECT_EQ(SendFrame(frame.data(), 250), kResultOk);
    EXPECT_EQ(peer.get(), WithCrc(frame));
    EXPECT_EQ(CurrentPort->BytesTransferred, 252u);
}


TEST_F(PtyLink, AStalledTransmitterFailsTheRequestAtItsWriteDeadlineAndSendsNothingLater) {
    pty.StallOutput(true);
    std::uint8_t data[2] = {0xEE, 0xEE};
    const auto t0 = Clock::now();
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    const double ms = MsBetween(t0, Clock::now());
    EXPECT_GE(ms, 1016.0);  // 8 bytes x 2 ms + 1 s
    EXPECT_LT(ms, 3000.0);
    EXPECT_EQ(data[0], 0xEE);
    // The output queue was purged: once the line moves again, no stale
    // request follows.
    pty.StallOutput(false);
    EXPECT_TRUE(pty.Read(8, 300ms).empty());
}

TEST_F(PtyLink, NoReplyGivesShortResponseOnceTheHeaderTimesOut) {
    std::uint8_t data[2] = {0xEE, 0xEE};
    const auto t0 = Clock::now();
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    const double ms = MsBetween(t0, Clock::now());
    // The header read waits 2 x 2 + 500 ms; without a header nothing more is awaited.
    EXPECT_GE(ms, 504.0);
    EXPECT_LT(ms, 1000.0);
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(PtyLink, AReplyLaterThanTheHeaderTimeOutIsAShortResponseNotACrcError) {
    const Bytes reply{0x00, 0x10, 0xF0, 0x00, 0x00, 0x01, 0x33, 0x18};
    auto peer = std::async(std::launch::async, [this, reply] {
        Bytes request = pty.Read(11, 3000ms);
        std::this_thread::sleep_for(700ms);
        pty.Write(reply);
        return request;
    });
    const std::uint8_t data[2] = {0x4D, 0x00};
    EXPECT_EQ(WriteRegisters(0, data, 0xF000, 1, 2), kResultShortResponse);
    EXPECT_EQ(peer.get().size(), 11u);
}

// A pty whose far end the test can hang up, as a pulled USB adapter does.
class HungUpLink : public ::testing::Test {
protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        CurrentPort = std::make_unique<TComPort>(1, std::string(ptsname(master)));
        ASSERT_NE(CurrentPort->Handle, kInvalidSerialHandle);
        SetupLink();
    }
    void TearDown() override {
        CurrentPort.reset();  // before its far end goes
        if (master >= 0) close(master);
    }
    test::GlobalState state;
    int master = -1;
};

TEST_F(HungUpLink, ADeviceThatGoesAwayWithAByteQueuedFailsEveryLaterRequestAtOnce) {
    // One good exchange, then a stray byte, then the far end goes.
    auto peer = std::async(std::launch::async, [this] {
        std::uint8_t request[8];
        std::size_t got = 0;
        const auto until = Clock::now() + 3s;
        while (got < sizeof request && Clock::now() < until) {
            const ssize_t n = read(master, request + got, sizeof request - got);
            if (n > 0) got += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(1ms);
        }
        const Bytes reply{0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4};
        EXPECT_EQ(write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    });
    std::uint8_t data[2] = {};
    ASSERT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    peer.get();
    ASSERT_EQ(write(master, "\x55", 1), 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(CurrentPort->GetStatus() & StatusDataReady);
    close(master);
    master = -1;

    for (int request = 0; request < 3; ++request) {
        const auto t0 = Clock::now();
        EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
        EXPECT_LT(MsBetween(t0, Clock::now()), 500.0) << request;
    }
    EXPECT_FALSE(CurrentPort->GetStatus() & StatusDataReady);
    EXPECT_EQ(SerialLastFailure(CurrentPort->Handle).code, SerialErrorCode::Disconnected);
}

TEST_F(PtyLink, TrafficDuringTheSilenceWaitHoldsTheRequestBack) {
    // The peer chatters about every millisecond for 60 ms, far more often than
    // the 4 ms quiet interval, then stops and waits for the request. The
    // client starts its request during the chatter. A busy machine can stall
    // the peer for longer than the quiet interval, which makes a real gap;
    // such a run proves nothing and is repeated.
    struct Run {
        double maxChatterGap = 0;
        double gap = 0;
        std::int32_t result = 0;
        Bytes request;
        std::uint8_t data0 = 0;
    };
    auto attempt = [this] {
        Run run;
        std::promise<Clock::time_point> lastByte;
        auto peer = std::async(std::launch::async, [&] {
            const auto until = Clock::now() + 60ms;
            Clock::time_point last = Clock::now();
            while (Clock::now() < until) {
                pty.Write({0x55});
                const auto now = Clock::now();
                run.maxChatterGap = std::max(run.maxChatterGap, MsBetween(last, now));
                last = now;
                std::this_thread::sleep_for(1ms);
            }
            lastByte.set_value(last);
            Bytes request = pty.Read(8, 2000ms);
            const auto arrived = Clock::now();
            pty.Write({0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4});
            return std::make_pair(request, arrived);
        });
        std::this_thread::sleep_for(5ms);
        std::uint8_t data[2] = {};
        run.result = ReadRegisters(0, data, 0xF000, 1);
        auto [request, arrived] = peer.get();
        run.request = request;
        run.gap = MsBetween(lastByte.get_future().get(), arrived);
        run.data0 = data[0];
        return run;
    };
    for (int i = 0; i < 5; ++i) {
        const Run run = attempt();
        if (run.maxChatterGap > 3.0) {
            std::this_thread::sleep_for(100ms);
            pty.Drain();
            continue;
        }
        EXPECT_EQ(run.result, kResultOk);
        EXPECT_EQ(run.request, (Bytes{0x00, 0x03, 0xF0, 0x00, 0x00, 0x01, 0xB6, 0xDB}));
        EXPECT_GE(run.gap, 8.594);  // 3.5 + 4 character times at 9600 bit/s
        EXPECT_EQ(run.data0, 0x4D);
        return;
    }
    GTEST_SKIP() << "the machine was too busy to keep the line chattering";
}

