/*
 * Implements an in-memory serial device whose entire state lives in a FakeLine shared with the
 * test and guarded by the line's mutex. Each call takes that mutex and, except GetTimeouts, first
 * runs Check, which applies the vanishing countdown and the list of calls set to fail. Delivery is
 * time-driven: Schedule keeps pending bytes sorted by due time, and Deliver moves those that are
 * due into the readable input; ClearErrors, Purge and Read call it. Write records what was sent
 * and hands it to the responder, whose reply becomes readable at once.
 */
#include "tests/support/FakeSerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tavrelo::test {

using namespace platform;

// upper_bound finds the first entry due strictly later, so the deque stays sorted by time and
// bytes due at the same moment keep the order they were scheduled in; Deliver relies on that order
// to stop at the first entry not yet due.
void FakeLine::Schedule(std::chrono::milliseconds delay, std::vector<std::uint8_t> bytes, std::uint32_t errors) {
    std::lock_guard lock(mutex);
    Delivery d{Clock::now() + delay, std::move(bytes), errors};
    auto it = std::upper_bound(scheduled.begin(), scheduled.end(), d.at,
                               [](Clock::time_point t, const Delivery& e) { return t < e.at; });
    scheduled.insert(it, std::move(d));
}

// Fed bytes skip the schedule and are readable on the very next call.
void FakeLine::Feed(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex);
    input.insert(input.end(), bytes.begin(), bytes.end());
}

// A plain linear search by exact name: "Read" matches only the Read call, and duplicates in the
// list change nothing.
bool FakeLine::Fails(const std::string& call) const {
    return std::find(failing.begin(), failing.end(), call) != failing.end();
}

// The line outlives the device through the shared pointer, so the test can still see closed after
// the port has destroyed its device.
FakeSerialDevice::~FakeSerialDevice() {
    std::lock_guard lock(line_->mutex);
    line_->closed = true;
}

// Caller holds the mutex. Entries are taken from the front while due, so with entries due at 5 ms
// and 10 ms and now at 7 ms, only the first moves. Their errors are OR-ed into pendingErrors,
// which the next ClearErrors reports.
void FakeSerialDevice::Deliver() {
    const auto now = FakeLine::Clock::now();
    while (!line_->scheduled.empty() && line_->scheduled.front().at <= now) {
        auto& b = line_->scheduled.front().bytes;
        line_->input.insert(line_->input.end(), b.begin(), b.end());
        line_->pendingErrors |= line_->scheduled.front().errors;
        line_->scheduled.pop_front();
    }
}

// A countdown of 0 fails every call with Disconnected; a positive one lets that many calls
// through, so 2 means the third call fails; a negative one never runs out. The countdown is
// decremented before the failing list is checked, so a call failing by name still uses up one.
bool FakeSerialDevice::Check(const char* call) {
    if (line_->callsBeforeVanishing == 0) return Fail(SerialErrorCode::Disconnected, EIO);
    if (line_->callsBeforeVanishing > 0) --line_->callsBeforeVanishing;
    if (line_->Fails(call)) return Fail(SerialErrorCode::Io, EIO);
    return true;
}

bool FakeSerialDevice::GetSettings(SerialSettings& settings) {
    std::lock_guard lock(line_->mutex);
    if (!Check("GetSettings")) return false;
    settings = line_->settings;
    return true;
}

// The call is logged before Check, so a SetSettings made to fail still appears in calls.
bool FakeSerialDevice::SetSettings(const SerialSettings& settings) {
    std::lock_guard lock(line_->mutex);
    line_->calls.push_back("SetSettings");
    if (!Check("SetSettings")) return false;
    line_->settings = settings;
    line_->dtr = (settings.Flags & FlagDtrControlMask) != 0;
    // A masked RTS value of 0x2000 leaves rts as it was; any other nonzero value raises it and
    // zero drops it. DTR has no such case.
    if ((settings.Flags & FlagRtsControlMask) != 0x2000) line_->rts = (settings.Flags & FlagRtsControlMask) != 0;
    return true;
}

// Order per status call: due deliveries, then one arriveWithEachStatus entry, then one 0x55 byte
// when endlessTraffic is set, so InQueue grows on every call and never reaches zero for a reader
// that only polls.
bool FakeSerialDevice::ClearErrors(std::uint32_t& errors, SerialQueueStatus& status) {
    std::lock_guard lock(line_->mutex);
    if (!Check("ClearErrors")) return false;
    Deliver();
    if (!line_->arriveWithEachStatus.empty()) {
        auto& b = line_->arriveWithEachStatus.front();
        line_->input.insert(line_->input.end(), b.begin(), b.end());
        line_->arriveWithEachStatus.pop_front();
    }
    if (line_->endlessTraffic) line_->input.push_back(0x55);
    // Errors are reported once: a second call right after returns 0 unless new ones arrived.
    errors = line_->pendingErrors;
    line_->pendingErrors = 0;
    status.InQueue = static_cast<std::uint32_t>(line_->input.size());
    status.OutQueue = line_->outQueue;
    // outQueue counts down one per report, so 2 reads as 2, 1, 0, 0.
    if (line_->outQueue > 0) --line_->outQueue;
    status.ImmediateCharWaiting = false;
    return true;
}

bool FakeSerialDevice::GetModemStatus(std::uint32_t& modem) {
    std::lock_guard lock(line_->mutex);
    if (!Check("GetModemStatus")) return false;
    modem = line_->modem;
    return true;
}

bool FakeSerialDevice::Escape(SerialEscape function) {
    std::lock_guard lock(line_->mutex);
    static const char* const kNames[] = {"SetDtr", "ClearDtr", "SetRts", "ClearRts"};
    // kNames is indexed by the enum's value, so its order must match SetDtr, ClearDtr, SetRts,
    // ClearRts; the name is logged even if the call then fails.
    line_->calls.push_back(kNames[static_cast<int>(function)]);
    if (!Check("Escape")) return false;
    switch (function) {
        case SerialEscape::SetDtr: line_->dtr = true; break;
        case SerialEscape::ClearDtr: line_->dtr = false; break;
        case SerialEscape::SetRts: line_->rts = true; break;
        case SerialEscape::ClearRts: line_->rts = false; break;
    }
    return true;
}

bool FakeSerialDevice::Purge(std::uint32_t flags) {
    std::lock_guard lock(line_->mutex);
    // Flags are logged as a decimal number, giving entries such as "Purge 12".
    line_->calls.push_back("Purge " + std::to_string(flags));
    if (!Check("Purge")) return false;
    // Due deliveries are moved in first, so a purge of the input also discards bytes whose time
    // has come; entries still scheduled for later survive it.
    Deliver();
    if (flags & PurgeRx) line_->input.clear();
    return true;
}

bool FakeSerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    std::lock_guard lock(line_->mutex);
    if (!Check("SetTimeouts")) return false;
    line_->timeouts = timeouts;
    return true;
}

// No Check here: GetTimeouts never fails and does not use up the vanishing countdown.
bool FakeSerialDevice::GetTimeouts(SerialTimeouts& timeouts) {
    std::lock_guard lock(line_->mutex);
    timeouts = line_->timeouts;
    return true;
}

bool FakeSerialDevice::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    read = 0;
    std::unique_lock lock(line_->mutex);
    if (!Check("Read")) return false;
    const auto& to = line_->timeouts;
    // With both total fields zero there is no deadline. Otherwise it is multiplier times count
    // plus constant, in milliseconds: 10 per byte for 8 bytes plus 100 gives 180 ms.
    const bool limited = to.ReadTotalMultiplier != 0 || to.ReadTotalConstant != 0;
    const auto deadline = FakeLine::Clock::now() +
                          std::chrono::milliseconds(std::uint64_t{to.ReadTotalMultiplier} * count + to.ReadTotalConstant);
    for (;;) {
        Deliver();
        while (read < count && !line_->input.empty()) {
            p[read++] = line_->input.front();
            line_->input.pop_front();
        }
        // With instantTimeouts set, a short read returns at once with whatever was there, possibly
        // nothing.
        if (read == count || line_->instantTimeouts) return true;
        // Sleep until the next delivery or the deadline, whichever is first.
        auto until = limited ? deadline : FakeLine::Clock::time_point::max();
        if (!line_->scheduled.empty()) until = std::min(until, line_->scheduled.front().at);
        // Without a deadline and with nothing scheduled, no byte can come from the schedule, so
        // the read returns short instead of sleeping forever.
        if (until == FakeLine::Clock::time_point::max()) return true;  // nothing will ever come
        if (FakeLine::Clock::now() >= deadline && limited) return true;
        // The mutex is released while sleeping so another thread can Feed or Schedule. A byte fed
        // in the meantime is only seen when the sleep ends, because nothing wakes the reader
        // early.
        lock.unlock();
        std::this_thread::sleep_until(until);
        lock.lock();
        // Past the deadline, one last drain takes anything that became due during the sleep before
        // the short read returns.
        if (limited && FakeLine::Clock::now() >= deadline) {
            Deliver();
            while (read < count && !line_->input.empty()) {
                p[read++] = line_->input.front();
                line_->input.pop_front();
            }
            return true;
        }
    }
}

bool FakeSerialDevice::Write(const void* buffer, std::uint32_t count, std::uint32_t& written) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::unique_lock lock(line_->mutex);
    written = 0;
    if (!Check("Write")) return false;
    // A stalled write takes no bytes and is not recorded in written, yet returns true with written
    // at 0 after sleeping out its write time-out with the mutex released.
    if (line_->stalledOutput) {
        const auto& to = line_->timeouts;
        const auto limit = std::chrono::milliseconds(std::uint64_t{to.WriteTotalMultiplier} * count + to.WriteTotalConstant);
        lock.unlock();
        std::this_thread::sleep_for(limit);
        return true;
    }
    std::vector<std::uint8_t> bytes(p, p + count);
    line_->written.insert(line_->written.end(), bytes.begin(), bytes.end());
    written = count;
    // The responder is copied and called without the mutex, so it may itself call Schedule or Feed
    // on the line without deadlocking; its reply is appended once the mutex is retaken.
    if (line_->responder) {
        auto responder = line_->responder;
        lock.unlock();
        auto reply = responder(bytes);
        lock.lock();
        line_->input.insert(line_->input.end(), reply.begin(), reply.end());
    }
    return true;
}

}  // namespace tavrelo::test
