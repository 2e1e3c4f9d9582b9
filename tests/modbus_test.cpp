// The RTU master: CRC, limits, bad answers and the trace, through the fake
// device, where every fault is easy to stage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/Frames.h"
#include "tests/support/GlobalState.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;
using tavrelo::test::WithCrc;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

// CurrentPort on the fake device; reads that run dry return at once.
class FakeLink : public ::testing::Test {
protected:
    // Instant time-outs are set before the port opens, so neither SetupLink nor any later read
    // that runs dry waits; the setup traffic is then cleared so each test sees only its own frames
    // in line->written.
    void SetUp() override {
        line->instantTimeouts = true;
        CurrentPort = std::make_unique<TComPort>(1, OpenFake(line));
        SetupLink();
        line->written.clear();
    }
    // Answers every write with `reply`.
    void Reply(Bytes reply) {
        // The responder ignores the request and hands back a copy of the same bytes for every
        // write, so one Reply() call serves all requests that follow it.
        line->responder = [reply](const Bytes&) { return reply; };
    }

    test::GlobalState state;
    // The line is shared with the port opened on it, which lets a test stage faults and inspect
    // traffic after SetUp.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
};

}  // namespace

// Only both ends of each table are checked.
TEST(Crc, TablesFollowTheReflectedTableAndStartAsPublished) {
    EXPECT_EQ((std::array<int, 4>{HighTable[0], HighTable[1], HighTable[2], HighTable[3]}),
              (std::array<int, 4>{0x00, 0xC1, 0x81, 0x40}));
    EXPECT_EQ((std::array<int, 4>{LowTable[0], LowTable[1], LowTable[2], LowTable[3]}),
              (std::array<int, 4>{0x00, 0xC0, 0xC1, 0x01}));
    EXPECT_EQ(HighTable[255], 0x40);
    EXPECT_EQ(LowTable[255], 0x40);
}

// FrameCrc keeps the register with its bytes the other way round; swapped back, the nine ASCII
// digits must give 0x4B37, the published check value of the Modbus CRC-16.
TEST(Crc, RegisterIsTheStandardCrcWithItsBytesSwapped) {
    const char* check = "123456789";
    const std::uint16_t reg = FrameCrc(reinterpret_cast<const std::uint8_t*>(check), 9);
    const std::uint16_t standard = static_cast<std::uint16_t>((reg >> 8) | (reg << 8));
    EXPECT_EQ(standard, 0x4B37);

    // The same CRC appended low byte first gives B6 DB, the worked read request that the pty test
    // also expects on the wire.
    const Bytes request{0x00, 0x03, 0xF0, 0x00, 0x00, 0x01};
    EXPECT_EQ(WithCrc(request), (Bytes{0x00, 0x03, 0xF0, 0x00, 0x00, 0x01, 0xB6, 0xDB}));
}

// Three staged bytes give four purges: one when the wait starts, and one more after each quiet
// interval in which a byte arrived.
TEST_F(FakeLink, SilenceWaitPurgesAgainWhileBytesKeepArriving) {
    // A byte arrives during each of the first three quiet intervals.
    line->arriveWithEachStatus = {{0x55}, {0x55}, {0x55}};
    line->calls.clear();
    EXPECT_EQ(WaitLineSilence(), kResultOk);
    int purges = 0;
    for (const auto& c : line->calls) purges += c == "Purge 12";
    EXPECT_EQ(purges, 4);
    std::lock_guard lock(line->mutex);
    // An empty queue shows that each staged byte was picked up by a status poll, none left over.
    EXPECT_TRUE(line->arriveWithEachStatus.empty());
}

// Reads and writes alike must give up with kResultLineBusy after at least one second, write
// nothing, and leave the caller's buffer as it was.
TEST_F(FakeLink, ALineThatNeverFallsQuietIsBusyAfterASecondAndNothingIsSent) {
    line->endlessTraffic = true;
    std::uint8_t data[2] = {0xEE, 0xEE};
    const std::uint8_t value[2] = {0x4D, 0x00};
    for (bool isRead : {true, false}) {
        const auto t0 = Clock::now();
        const std::int32_t result = isRead ? ReadRegisters(0, data, 0xF000, 1) : WriteRegisters(0, value, 0xF000, 1, 2);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        EXPECT_EQ(result, kResultLineBusy) << isRead;
        EXPECT_GE(ms, 1000.0) << isRead;
        EXPECT_LT(ms, 3000.0) << isRead;
    }
    EXPECT_TRUE(line->written.empty());
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(FakeLink, ADeviceThatVanishesAnywhereInAnExchangeEndsItAtOnce) {
    // After a good exchange a stray byte waits in the input queue, and the
    // device goes away after N more calls: during the silence wait, the
    // write, the header or the rest of the reply. Every later request fails
    // at once too.
    Reply({0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4});
    std::uint8_t data[2];
    ASSERT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    // Each n lets the device vanish one call later, so the loop walks the vanishing point through
    // the silence wait, the write, the header read and the rest of the reply.
    for (int n = 0; n <= 12; ++n) {
        // Vanishing is switched off while the stray byte is fed and counted, so that step itself
        // cannot use up the n calls.
        line->callsBeforeVanishing = -1;
        line->Feed({0x55});
        CurrentPort->GetStatus();  // counts the stray byte
        line->instantTimeouts = false;  // reads that run dry wait their time-out, as a real port's do
        line->callsBeforeVanishing = n;
        for (int request = 0; request < 2; ++request) {
            const auto t0 = Clock::now();
            const std::int32_t result = ReadRegisters(0, data, 0xF000, 1);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // For larger n the device outlasts the whole exchange and the request succeeds, which
            // proves nothing about the fault.
            if (result == kResultOk) continue;  // the device lasted the whole exchange
            EXPECT_EQ(result, kResultShortResponse) << "vanished after " << n << " calls";
            // 900 ms lies below the one-second busy limit and the 1016 ms write deadline, so a
            // request that waited out either of them fails here.
            EXPECT_LT(ms, 900.0) << "vanished after " << n << " calls";
        }
        // Restored so the next round's good path and the stray byte are staged without waits.
        line->instantTimeouts = true;
    }
}

// Replies are listed without their CRC, and a valid one is added when each is staged, so every
// rejection comes from the content and not from corruption.
TEST_F(FakeLink, RepliesThatDoNotAnswerTheRequestAreRefused) {
    struct Case {
        const char* what;
        bool isRead;
        Bytes reply;  // without its CRC
        std::int32_t expected;
    };
    const Case cases[] = {
        {"read: the answer", true, {0x00, 0x03, 0x02, 0x4D, 0x00}, kResultOk},
        {"read: another unit", true, {0x05, 0x03, 0x02, 0x4D, 0x00}, kResultMismatch},
        {"read: another function", true, {0x00, 0x04, 0x02, 0x4D, 0x00}, kResultMismatch},
        {"read: byte count 0xFF", true, {0x00, 0x03, 0xFF, 0x4D, 0x00}, kResultMismatch},
        {"read: byte count 0", true, {0x00, 0x03, 0x00, 0x4D, 0x00}, kResultMismatch},
        {"read: exception", true, {0x00, 0x83, 0x02}, 2},
        {"read: exception from another unit", true, {0x07, 0x83, 0x02}, kResultMismatch},
        {"read: exception for another function", true, {0x00, 0x84, 0x02}, kResultMismatch},
        {"write: the echo", false, {0x00, 0x10, 0xF0, 0x00, 0x00, 0x01}, kResultOk},
        {"write: another unit", false, {0x01, 0x10, 0xF0, 0x00, 0x00, 0x01}, kResultMismatch},
        {"write: another function", false, {0x00, 0x06, 0xF0, 0x00, 0x00, 0x01}, kResultMismatch},
        {"write: another start address", false, {0x00, 0x10, 0xF0, 0x02, 0x00, 0x01}, kResultMismatch},
        {"write: another quantity", false, {0x00, 0x10, 0xF0, 0x00, 0x00, 0x02}, kResultMismatch},
        {"write: exception", false, {0x00, 0x90, 0x04}, 4},
        {"write: exception for a read", false, {0x00, 0x83, 0x04}, kResultMismatch},
    };
    for (const auto& c : cases) {
        Reply(WithCrc(c.reply));
        std::uint8_t data[2] = {0xEE, 0xEE};
        const std::uint8_t value[2] = {0x4D, 0x00};
        const std::int32_t result = c.isRead ? ReadRegisters(0, data, 0xF000, 1) : WriteRegisters(0, value, 0xF000, 1, 2);
        EXPECT_EQ(result, c.expected) << c.what;
        // The buffer is checked only on failure; a success may have overwritten it.
        if (result != kResultOk) {
            EXPECT_EQ(data[0], 0xEE) << c.what;  // nothing delivered
        }
    }
    // ExceptionCode gives 0 when the function byte lacks the high bit, and otherwise the byte
    // after it.
    EXPECT_EQ(ExceptionCode(Bytes{0x00, 0x03, 0x07}.data()), 0);
    EXPECT_EQ(ExceptionCode(Bytes{0x00, 0x83, 0x07}.data()), 7);
}

TEST_F(FakeLink, AMissingHeaderIsAShortResponseAtOnce) {
    std::vector<Bytes> received;
    SetFrameTrace(
        [](void* ctx, FrameDirection d, const std::uint8_t* b, std::size_t n, Clock::time_point) {
            if (d == FrameDirection::Received) static_cast<std::vector<Bytes>*>(ctx)->push_back(Bytes(b, b + n));
        },
        &received);
    // An empty reply and a single byte both fall short of the header; the trace must still show
    // each as received.
    for (const Bytes& reply : {Bytes{}, Bytes{0x00}}) {
        Reply(reply);
        std::uint8_t data[2] = {0xEE, 0xEE};
        EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    }
    SetFrameTrace(nullptr, nullptr);
    // No wait for the rest: only what came of the header is seen.
    EXPECT_EQ(received, (std::vector<Bytes>{{}, {0x00}}));
}

TEST_F(FakeLink, LengthLimits) {
    Bytes big(251, 0x11);
    // 250 bytes is the largest frame SendFrame takes, and the refusal comes before anything is
    // written.
    EXPECT_EQ(SendFrame(big.data(), 251), kResultIllegalParameter);
    EXPECT_TRUE(line->written.empty());

    // The write request has 7 bytes ahead of the data, so 244 data bytes make 251, one over the
    // limit.
    for (std::int32_t count : {244, 250, 251}) {
        EXPECT_EQ(WriteRegisters(0, big.data(), 0xF000, 1, count), kResultIllegalParameter) << count;
        EXPECT_TRUE(line->written.empty()) << count;
    }
    // 7 + 243 = 250 bytes go out, plus the CRC makes 252; the fake has no responder, so the result
    // is a short response.
    EXPECT_EQ(WriteRegisters(0, big.data(), 0xF000, 1, 243), kResultShortResponse);
    EXPECT_EQ(line->written.size(), 252u);
    EXPECT_EQ(line->written[6], 243);

    line->written.clear();
    std::uint8_t data[300];
    // 124 registers need 248 data bytes in the reply; the request still goes out, and the refusal
    // comes only when the reply is to be received.
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 124), kResultIllegalParameter);
    EXPECT_EQ(line->written, WithCrc({0x00, 0x03, 0xF0, 0x00, 0x00, 124}));

    std::int32_t expected = 251;
    EXPECT_EQ(ReceiveFrame(data, expected), kResultIllegalParameter);
    expected = -1;
    EXPECT_EQ(ReceiveFrame(data, expected), kResultIllegalParameter);
}

// An exception is 3 bytes plus the CRC; the two bytes after it must still be in the input queue,
// which shows the master reads only 5 bytes although it expected a 100-register reply.
TEST_F(FakeLink, AnExceptionReplyIsReadAsFiveBytesWhateverWasExpected) {
    Bytes reply = WithCrc({0x00, 0x83, 0x02});
    reply.insert(reply.end(), {0xAB, 0xCD});  // must stay unread
    Reply(reply);
    std::uint8_t data[250];
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 100), 2);
    EXPECT_EQ(data[0], 0xEE);
    std::lock_guard lock(line->mutex);
    EXPECT_EQ(line->input, (std::deque<std::uint8_t>{0xAB, 0xCD}));
}

TEST_F(FakeLink, CorruptedRepliesAreRejected) {
    const Bytes read = {0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4};
    const Bytes exception = {0x00, 0x90, 0x02, 0x9C, 0x01};
    struct Case {
        const char* what;
        bool isRead;
        Bytes reply;
        std::int32_t expected;
    };
    std::vector<Case> cases;
    // Flipping one bit in any byte of the read reply, CRC bytes included, must fail the CRC check.
    for (std::size_t i = 0; i < read.size(); ++i) {
        Bytes r = read;
        r[i] ^= 0x01;
        cases.push_back({"read reply, byte flipped", true, r, kResultCrcError});
    }
    // Byte 1, the function byte, is left alone here; losing its exception bit is the separate case
    // below.
    for (std::size_t i : {0u, 2u, 3u, 4u}) {
        Bytes r = exception;
        r[i] ^= 0x20;
        cases.push_back({"exception reply, byte flipped", false, r, kResultCrcError});
    }
    Bytes lost = exception;
    // 0x90 becomes 0x10, the normal write function, so the master waits for the 8-byte echo and
    // gets only 5 bytes.
    lost[1] &= 0x7F;  // now awaited at the normal length
    cases.push_back({"exception bit lost", false, lost, kResultShortResponse});
    cases.push_back({"read reply cut short", true, {0x00, 0x03, 0x02, 0x4D}, kResultShortResponse});
    cases.push_back({"one byte only", true, {0x00}, kResultShortResponse});
    cases.push_back({"nothing", true, {}, kResultShortResponse});

    for (const auto& c : cases) {
        Reply(c.reply);
        std::uint8_t data[2] = {0xEE, 0xEE};
        const std::uint8_t value[2] = {0x4D, 0x00};
        std::int32_t result = c.isRead ? ReadRegisters(0, data, 0xF000, 1) : WriteRegisters(0, value, 0xF000, 1, 2);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(data[0], 0xEE) << c.what;
    }
}

// Code zero is refused as an invalid answer for both a read and a write, not passed back as an
// exception code.
TEST_F(FakeLink, AnExceptionWithCodeZeroIsAnInvalidAnswerAndDeliversNothing) {
    Reply(WithCrc({0x00, 0x83, 0x00}));
    std::uint8_t data[2] = {0xEE, 0xEE};
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultInvalidResponse);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(data[1], 0xEE);

    Reply(WithCrc({0x00, 0x90, 0x00}));
    const std::uint8_t value[2] = {0x4D, 0x00};
    EXPECT_EQ(WriteRegisters(0, value, 0xF000, 1, 2), kResultInvalidResponse);
}

TEST_F(FakeLink, AStalledTransmitterFailsTheRequestAtItsWriteDeadlineAndPurgesTheOutput) {
    line->stalledOutput = true;
    Reply({0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4});  // never asked for: nothing goes out
    line->calls.clear();
    std::uint8_t data[2] = {0xEE, 0xEE};
    const auto t0 = Clock::now();
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(ms, 1016.0);  // the link's write time-out: 8 bytes x 2 ms + 1 s
    EXPECT_LT(ms, 3000.0);
    EXPECT_TRUE(line->written.empty());
    // Asserted so that calls.back() below is never taken on an empty list.
    ASSERT_FALSE(line->calls.empty());
    EXPECT_EQ(line->calls.back(), "Purge 4");  // the output queue, once the write gave up
    EXPECT_EQ(data[0], 0xEE);
}

// SetupLink runs again on the replacement port; requests on a handle that never opened must fail
// as short responses without touching the buffer.
TEST_F(FakeLink, APortThatDidNotOpenGivesShortResponse) {
    CurrentPort = std::make_unique<TComPort>(1, kInvalidSerialHandle);
    SetupLink();
    std::uint8_t data[2] = {0xEE, 0xEE};
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(FakeLink, TraceSeesEverySentAndReceivedFrame) {
    struct Seen {
        FrameDirection direction;
        Bytes bytes;
        Clock::time_point at;
    };
    std::vector<Seen> seen;
    SetFrameTrace(
        [](void* ctx, FrameDirection d, const std::uint8_t* b, std::size_t n, Clock::time_point at) {
            static_cast<std::vector<Seen>*>(ctx)->push_back({d, Bytes(b, b + n), at});
        },
        &seen);
    Reply({0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4});
    std::uint8_t data[2];
    const auto before = Clock::now();
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultOk);
    // Two bytes are too short for a header, so this request fails, but its received bytes are
    // still traced.
    Reply({0x00, 0x03});
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);
    // The third request runs with no trace set, so it adds nothing: 4 entries come from a sent and
    // a received frame per traced request.
    SetFrameTrace(nullptr, nullptr);
    EXPECT_EQ(ReadRegisters(0, data, 0xF000, 1), kResultShortResponse);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].direction, FrameDirection::Sent);
    EXPECT_EQ(seen[0].bytes, (Bytes{0x00, 0x03, 0xF0, 0x00, 0x00, 0x01, 0xB6, 0xDB}));
    EXPECT_EQ(seen[1].direction, FrameDirection::Received);
    EXPECT_EQ(seen[1].bytes, (Bytes{0x00, 0x03, 0x02, 0x4D, 0x00, 0xB0, 0xD4}));
    EXPECT_EQ(seen[3].bytes, (Bytes{0x00, 0x03}));
    EXPECT_GE(seen[0].at, before);
    EXPECT_GE(seen[1].at, seen[0].at);
}

TEST(Delay, AWaitLastsAtLeastTheTimeAskedAndHardlyMore) {
    // The lower bound is strict even for 0 µs; 50 ms of slack covers scheduling on a busy machine.
    for (std::int32_t us : {0, 100, 4010, 4583}) {
        const auto t0 = Clock::now();
        DelayMicroseconds(us);
        const double elapsedUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        EXPECT_GT(elapsedUs, us);
        EXPECT_LT(elapsedUs, us + 50'000.0);
    }
}
