// The port object over the in-memory fake device: the status word, modem
// lines, line errors and failing calls that a pty cannot show.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/Clock.h"
#include "serial/ComPort.h"
#include "tests/support/FakeSerialDevice.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::FakeLine;
using tavrelo::test::OpenFake;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed since t on the steady clock, used to bound how long a blocking call took.
double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Pairs a fake line with a TComPort opened on it. The shared_ptr lets the test keep reading and
// steering the line's settings, queues and call log while the port uses it. operator-> reaches the
// port; .line reaches the fake.
struct FakePort {
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    std::unique_ptr<TComPort> port;
    // Built in the body, after line is initialized, passing port number 1 and the fake's handle.
    FakePort() { port = std::make_unique<TComPort>(1, OpenFake(line)); }
    TComPort* operator->() { return port.get(); }
};

}  // namespace

TEST(ComPortFake, CreationReadsTheStateThenSetsNineSixHundredEightOddTwo) {
    FakePort p;
    EXPECT_EQ(p->LastStatus, kStatusOk);
    // Creation leaves 9600 baud, 8 data bits, odd parity and two stop bits on the device, with
    // both modem lines recorded as off.
    EXPECT_EQ(p.line->settings.BaudRate, 9600u);
    EXPECT_EQ(p.line->settings.ByteSize, 8);
    EXPECT_EQ(p.line->settings.Parity, ParityOdd);
    EXPECT_EQ(p.line->settings.StopBits, StopBitsTwo);
    EXPECT_EQ(p.line->settings.Flags, 1u);
    EXPECT_FALSE(p->DtrOn);
    EXPECT_FALSE(p->RtsOn);
}

TEST(ComPortFake, StatusWordBitByBit) {
    struct Case {
        const char* what;
        std::uint32_t modem, errors, outQueue;
        std::vector<std::uint8_t> input;
        bool dtr, rts;
        std::uint16_t expected;
    };
    // By the table, DTR adds 0x0100 and RTS 0x0200, CTS with DSR 0x3000, carrier 0x8000, and a
    // queued input byte 0x0001. 0x0020 shows only with an empty output queue (0x0060 idle against
    // 0x0040 busy). Overrun, parity, framing and break give 0x02, 0x04, 0x08 and 0x10. Ring sets
    // nothing, and all-ones error flags yield only 0x1E.
    const Case cases[] = {
        {"idle, DTR asserted", 0, 0, 0, {}, true, false, 0x0160},
        {"idle, both lines low", 0, 0, 0, {}, false, false, 0x0060},
        {"RTS asserted", 0, 0, 0, {}, false, true, 0x0260},
        {"CTS and DSR", ModemCts | ModemDsr, 0, 0, {}, true, false, 0x3160},
        {"carrier", ModemCarrier, 0, 0, {}, false, false, 0x8060},
        {"ring is not reported", ModemRing, 0, 0, {}, false, false, 0x0060},
        {"data ready", 0, 0, 0, {7}, false, false, 0x0061},
        {"output queue busy", 0, 0, 3, {}, false, false, 0x0040},
        {"overrun", 0, LineErrorOverrun, 0, {}, false, false, 0x0062},
        {"parity", 0, LineErrorParity, 0, {}, false, false, 0x0064},
        {"framing", 0, LineErrorFraming, 0, {}, false, false, 0x0068},
        {"break", 0, LineErrorBreak, 0, {}, false, false, 0x0070},
        {"only bits 1-4 of the error flags", 0, 0xFFFFFFFF, 0, {}, false, false, 0x007E},
    };
    for (const auto& c : cases) {
        FakePort p;
        p.line->modem = c.modem;
        p.line->pendingErrors = c.errors;
        p.line->outQueue = c.outQueue;
        p.line->Feed(c.input);
        // Set on the port object rather than the fake, so the status word reports what the port
        // believes it set.
        p->DtrOn = c.dtr;
        p->RtsOn = c.rts;
        EXPECT_EQ(p->GetStatus(), c.expected) << c.what;
    }
}

TEST(ComPortFake, LineErrorsAreClearedOnceReported) {
    FakePort p;
    p.line->pendingErrors = LineErrorFraming;
    // Reading the status consumes the pending errors: the first call shows framing, the second
    // sees none.
    EXPECT_EQ(p->GetStatus() & kLineErrorMask, StatusFramingError);
    EXPECT_EQ(p->GetStatus() & kLineErrorMask, 0);
}

TEST(ComPortFake, SetModemLinesIssuesARequestOnlyForALineThatChanges) {
    FakePort p;
    p.line->calls.clear();
    // From both lines off, 0x0300 raises DTR, then RTS, with one request each, in that order.
    p->SetModemLines(0x0300);
    EXPECT_EQ(p.line->calls, (std::vector<std::string>{"SetDtr", "SetRts"}));
    EXPECT_EQ(p->LastStatus, kStatusOk);
    EXPECT_EQ(p->GetStatus() & 0x0300, 0x0300);

    p.line->calls.clear();
    // Asking again for the state already set sends nothing.
    p->SetModemLines(0x0300);
    EXPECT_TRUE(p.line->calls.empty());

    p->SetModemLines(0x0100);
    EXPECT_EQ(p.line->calls, (std::vector<std::string>{"ClearRts"}));
    p.line->calls.clear();
    // DTR is already up after 0x0100, and RTS was cleared by it, so all ones issues only SetRts.
    p->SetModemLines(0xFFFF);  // only bits 8 and 9 count
    EXPECT_EQ(p.line->calls, (std::vector<std::string>{"SetRts"}));
}

TEST(ComPortFake, FailingCallsLeaveTheDocumentedLastStatus) {
    {
        FakePort p;
        // Only the calls named in failing fail. Each block below makes a different one fail and
        // expects kStatusCallFailed.
        p.line->failing = {"SetSettings"};
        p->SetParams(12, 8, 1, 0);
        EXPECT_EQ(p->LastStatus, kStatusCallFailed);
        EXPECT_EQ(p->Dcb.BaudRate, 9600u);  // the record is set before the call
    }
    {
        FakePort p;
        p.line->failing = {"ClearErrors"};
        p->SetParams(12, 8, 1, 0);
        EXPECT_EQ(p->LastStatus, kStatusCallFailed);
    }
    {
        FakePort p;
        // A failing Read only matters with input queued, so three bytes are fed first, and
        // SetParams still reports the failure.
        p.line->Feed({1, 2, 3});
        p.line->failing = {"Read"};
        p->SetParams(12, 8, 1, 0);
        EXPECT_EQ(p->LastStatus, kStatusCallFailed);
    }
    {
        FakePort p;
        p.line->failing = {"Escape"};
        // Escape fails on the first line change, so SetModemLines stops before RTS and leaves both
        // flags off.
        p->SetModemLines(0x0300);
        EXPECT_EQ(p->LastStatus, kStatusCallFailed);
        EXPECT_FALSE(p->DtrOn);
        EXPECT_FALSE(p->RtsOn);
        EXPECT_EQ(p.line->calls.back(), "SetDtr");  // stopped at the first failure
    }
    {
        // A status call that fails reports no data and no stale counts; the
        // modem bits read 0.
        FakePort p;
        p.line->modem = ModemCarrier;
        p.line->Feed({1});
        p.line->outQueue = 5;
        EXPECT_EQ(p->GetStatus(), 0x8041);
        p.line->failing = {"ClearErrors", "GetModemStatus"};
        // With both status queries failing, the word falls back to 0x0060, dropping the carrier
        // and data bits of the previous 0x8041. Both queue counts are zeroed rather than kept.
        EXPECT_EQ(p->GetStatus(), 0x0060);
        EXPECT_EQ(p->ComStat.InQueue, 0u);
        EXPECT_EQ(p->ComStat.OutQueue, 0u);
    }
}

TEST(ComPortFake, ADeviceThatVanishesWithAByteQueuedReportsNothingReadyAndFailsItsWrites) {
    FakePort p;
    SetupLink(*p.port);
    p.line->Feed({0x55});
    EXPECT_TRUE(p->GetStatus() & StatusDataReady);
    // From here on every device call fails as if unplugged, while the 0x55 is still queued in the
    // fake.
    p.line->callsBeforeVanishing = 0;  // pulled out now
    EXPECT_FALSE(p->GetStatus() & StatusDataReady);
    p->PutChar('A');
    EXPECT_EQ(p->LastStatus, kStatusCallFailed);
    EXPECT_EQ(p.line->written, std::vector<std::uint8_t>{});
    const auto t0 = Clock::now();
    bool received = true;
    p->GetChar(2, &received);  // waits its own time-out, no longer
    EXPECT_FALSE(received);
    // Even though every call fails, GetChar with 2 must return within a second.
    EXPECT_LT(MsSince(t0), 1000.0);
}

TEST(ComPortFake, PutCharGivesUpOnAnOutputQueueThatNeverDrains) {
    FakePort p;
    p.line->outQueue = 1'000'000'000;  // counts down by one a call: never in time
    const auto t0 = Clock::now();
    p->PutChar('A');
    const double ms = MsSince(t0);
    EXPECT_EQ(p->LastStatus, kStatusTimeout);
    EXPECT_TRUE(p.line->written.empty());
    // PutChar waits at least 2 s for the queue, then gives up with kStatusTimeout and writes
    // nothing.
    EXPECT_GE(ms, 2000.0);
    EXPECT_LT(ms, 5000.0);
}

TEST(ComPortFake, TheModemAnswerIsCollectedUpToItsLimits) {
    {
        // A modem that sends far more than it should: 256 characters are kept.
        FakePort p;
        p.line->Feed(std::vector<std::uint8_t>(1000, 'x'));
        // Of 1000 queued characters, exactly the first 256 come back.
        EXPECT_EQ(CollectAnswer(*p.port), std::string(256, 'x'));
    }
    {
        // One that never pauses long enough: collection ends after 10 s.
        FakePort p;
        // One y every 100 ms for 13 s keeps every gap short, so only the overall 10 s limit ends
        // collection. About 100 of the 130 have arrived by then.
        for (int i = 0; i < 130; ++i) p.line->Schedule(std::chrono::milliseconds(100 * i), {'y'});
        const auto t0 = Clock::now();
        const std::string answer = CollectAnswer(*p.port);
        const double ms = MsSince(t0);
        // The tick count may step by 10 to 16 ms.
        EXPECT_GE(ms, 9900.0);
        EXPECT_LT(ms, 12000.0);
        EXPECT_GE(answer.size(), 90u);
        EXPECT_LT(answer.size(), 110u);
        EXPECT_EQ(answer, std::string(answer.size(), 'y'));
    }
}

TEST(ComPortFake, TheLinesFollowTheSettingsAndOnlyDtrIsUpForTheLink) {
    FakePort p;  // the device opened with both lines up; creation drops them
    EXPECT_FALSE(p.line->dtr);
    EXPECT_FALSE(p.line->rts);
    // SetupLink raises DTR only.
    SetupLink(*p.port);
    EXPECT_TRUE(p.line->dtr);
    EXPECT_FALSE(p.line->rts);  // an RS-485 converter keyed on RTS stays silent
    EXPECT_EQ(p->GetStatus() & (StatusDtr | StatusRts), StatusDtr);
    // RTS comes up only on an explicit request.
    p->SetModemLines(0x0300);
    EXPECT_TRUE(p.line->rts);
}

TEST(ComPortFake, APortThatDidNotOpenFailsQuietly) {
    // A port built on kInvalidSerialHandle keeps that handle, reports kStatusCallFailed and still
    // holds the 9600 default record.
    TComPort port(2, kInvalidSerialHandle);
    EXPECT_EQ(port.Handle, kInvalidSerialHandle);
    EXPECT_EQ(port.LastStatus, kStatusCallFailed);
    EXPECT_EQ(port.Dcb.BaudRate, 9600u);
    port.SetModemLines(0x0100);
    EXPECT_EQ(port.LastStatus, kStatusCallFailed);
    // Masked to DTR, RTS, data ready and the 0x0060 bits, only 0x0060 shows.
    EXPECT_EQ(port.GetStatus() & 0x0161, 0x0060);
    port.PutChar('x');  // must not wait for ever, and says it sent nothing
    EXPECT_EQ(port.LastStatus, kStatusCallFailed);
    bool received = true;
    // The returned value equals the 'x' last given to PutChar, with received false and the status
    // a time-out.
    EXPECT_EQ(port.GetChar(0, &received), 'x');
    EXPECT_FALSE(received);
    EXPECT_EQ(port.LastStatus, kStatusTimeout);
    SetupLink(port);  // checks nothing, crashes on nothing
}

TEST(ComPortFake, PutCharWaitsForTheOutputQueueToEmpty) {
    FakePort p;
    // The three queued output bytes must drain to zero before the byte is written, and
    // BytesTransferred counts just that one.
    p.line->outQueue = 3;
    p->PutChar(0x41);
    EXPECT_EQ(p.line->outQueue, 0u);
    EXPECT_EQ(p.line->written, std::vector<std::uint8_t>{0x41});
    EXPECT_EQ(p->BytesTransferred, 1u);
    EXPECT_EQ(p->LastStatus, kStatusOk);
}

TEST(ComPortFake, GetCharReportsLineErrorsAndWhetherItReadACharacter) {
    FakePort p;
    p.line->Feed({'k'});
    p.line->pendingErrors = LineErrorBreak;
    bool received = false;
    EXPECT_EQ(p->GetChar(10, &received), 'k');
    EXPECT_TRUE(received);
    EXPECT_EQ(p->LastStatus, kStatusTimeout);  // the break looks like a time-out

    p.line->Feed({'m'});
    p.line->pendingErrors = LineErrorParity | LineErrorOverrun;
    EXPECT_EQ(p->GetChar(10, &received), 'm');
    EXPECT_TRUE(received);
    // Parity plus overrun give 0x0006 as LastStatus, the same bits they take in the status word.
    EXPECT_EQ(p->LastStatus, 0x0006);
}

TEST(ComPortFake, SetupLinkOrderAndSettings) {
    FakePort p;
    p.line->calls.clear();
    p.line->Feed({9, 9});
    SetupLink(*p.port);
    // SetupLink sets the line settings, raises DTR, then issues Purge 12. The two fed bytes give
    // that purge something to drop.
    EXPECT_EQ(p.line->calls, (std::vector<std::string>{"SetSettings", "SetDtr", "Purge 12"}));
    EXPECT_EQ(p.line->settings.Parity, ParityNone);
    EXPECT_EQ(p.line->settings.StopBits, StopBitsOne);
    EXPECT_TRUE(p->DtrOn);
    EXPECT_FALSE(p->RtsOn);
    // The read total time-out is set with multiplier 2 and constant 500.
    EXPECT_EQ(p.line->timeouts.ReadTotalMultiplier, 2u);
    EXPECT_EQ(p.line->timeouts.ReadTotalConstant, 500u);
}

TEST(ComPortFake, DestructionClosesTheDevice) {
    FakePort p;
    // Dropping the port closes the fake device, which line keeps alive through the shared_ptr.
    p.port.reset();
    EXPECT_TRUE(p.line->closed);
}
