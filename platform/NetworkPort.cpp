// A serial port behind a network serial server, as a serial device: the
// raw bytes over TCP ("tcp://"), or Telnet with RFC 2217's COM-PORT-OPTION
// ("rfc2217://"), which sets the server's line and carries its modem lines.
//
// Replies are read by their length, as from a local port, however TCP
// splits or merges them: what comes is kept until it is read. Telnet's
// commands never reach the reader, and a data byte 0xFF travels doubled.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/SerialDevice.h"
#include "platform/SerialDeviceBackend.h"
#include "platform/Socket.h"

namespace tavrelo::platform {

namespace {

using Clock = SocketClock;
using Bytes = std::vector<std::uint8_t>;

std::atomic<long long> gAllowanceMs{500};

// How long each step of an open may take: the name, the connection, each
// answer of the negotiation.
constexpr std::chrono::milliseconds kOpenStepLimit{2000};
// The longest any single call waits where its time-outs set no limit.
constexpr std::chrono::seconds kLongestWait{30};

// Telnet (RFC 854) and its options.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr std::uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;
// RFC 2217's commands, client to server; the server answers with 100 more.
constexpr std::uint8_t kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                       kPurgeData = 12;
constexpr std::uint8_t kNotifyModemState = 7;
// Values of SET-CONTROL and SET-PARITY, SET-STOPSIZE.
constexpr std::uint8_t kControlNoFlow = 1, kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11,
                       kControlRtsOff = 12;
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3, kStopOne = 1, kStopTwo = 2;
// The most a subnegotiation holds: a server that sends more is not heard.
constexpr std::size_t kMaxSubnegotiation = 64;

SerialSettings LinkSettings() {
    SerialSettings s;
    s.BaudRate = 9600;
    s.ByteSize = 8;
    s.Parity = ParityNone;
    s.StopBits = StopBitsOne;
    s.Flags = FlagBinary;
    return s;
}

bool SameLine(const SerialSettings& a, const SerialSettings& b) {
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits;
}

class NetworkPort : public SerialDevice {
public:
    NetworkPort(std::unique_ptr<TcpConnection> connection, bool telnet)
        : connection_(std::move(connection)), telnet_(telnet), desired_(LinkSettings()), applied_(LinkSettings()) {}

    // The RFC 2217 start: Telnet's options, then the line at 9600 8N1
    // without flow control, each answer checked. Returns false with the
    // reason in lastFailure.
    bool Negotiate() {
        // Binary both ways, so that no byte of a frame is taken for text.
        Send({kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptSga, kIac, kDo, kOptSga, kIac, kWill,
              kOptComPort});
        asked_[kWill].insert({kOptBinary, kOptSga, kOptComPort});
        asked_[kDo].insert({kOptBinary, kOptSga});
        const auto until = Clock::now() + kOpenStepLimit;
        while (!comPort_ && !comPortRefused_ && Clock::now() < until)
            if (!Pump(until)) return false;
        if (comPortRefused_)
            return FailWith(SerialErrorCode::NotSupported, "the server does not take RFC 2217's COM-PORT-OPTION");
        if (!comPort_)
            return FailWith(SerialErrorCode::Io, "the server did not answer the Telnet negotiation within " +
                                                     std::to_string(kOpenStepLimit.count() / 1000) + " s");
        if (!Apply(desired_, true)) return false;
        return Ask(kSetControl, {kControlNoFlow}, "no flow control");
    }

    bool GetSettings(SerialSettings& settings) override {
        settings = desired_;
        return true;
    }

    // Kept, and put to the server before the next byte goes out: the line
    // is set only when it is to carry something, and only when it changes.
    bool SetSettings(const SerialSettings& settings) override {
        if (gone_) return StillGone();
        desired_ = settings;
        return true;
    }

    bool ClearErrors(std::uint32_t& errors, SerialQueueStatus& status) override {
        errors = 0;
        status = {};
        if (!Drain()) return false;
        status.InQueue = static_cast<std::uint32_t>(std::min<std::size_t>(data_.size(), UINT32_MAX));
        return true;
    }

    bool GetModemStatus(std::uint32_t& modem) override {
        modem = 0;
        if (!telnet_) return Fail(SerialErrorCode::NotSupported, 0);
        if (!Drain()) return false;
        // RFC 2217's modem-state bits are the classic ones: CTS, DSR, RI, DCD.
        modem = modemState_ & (ModemCts | ModemDsr | ModemRing | ModemCarrier);
        return true;
    }

    // DTR and RTS go to the server without waiting for its answer: one in
    // front of a line without modem lines (a pseudo-terminal) never gives one.
    bool Escape(SerialEscape function) override {
        if (gone_) return StillGone();
        if (!telnet_) return Fail(SerialErrorCode::NotSupported, 0);
        std::uint8_t value = 0;
        switch (function) {
            case SerialEscape::SetDtr: value = kControlDtrOn; break;
            case SerialEscape::ClearDtr: value = kControlDtrOff; break;
            case SerialEscape::SetRts: value = kControlRtsOn; break;
            case SerialEscape::ClearRts: value = kControlRtsOff; break;
        }
        return Send(Subnegotiation(kSetControl, {value}));
    }

    bool Purge(std::uint32_t flags) override {
        if ((flags & PurgeRx) && !Drain()) return false;
        if (flags & PurgeRx) data_.clear();
        if (gone_) return StillGone();
        if (!telnet_ || !(flags & (PurgeRx | PurgeTx))) return true;
        // The server's own buffers too, without waiting for its answer.
        const std::uint8_t which = (flags & PurgeRx) && (flags & PurgeTx) ? 3 : (flags & PurgeRx) ? 1 : 2;
        return Send(Subnegotiation(kPurgeData, {which}));
    }

    bool SetTimeouts(const SerialTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return true;
    }
    bool GetTimeouts(SerialTimeouts& timeouts) override {
        timeouts = timeouts_;
        return true;
    }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        read = 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const auto now = Clock::now();
        const bool immediate =
            timeouts_.ReadInterval == 0xFFFFFFFFu && timeouts_.ReadTotalMultiplier == 0 && timeouts_.ReadTotalConstant == 0;
        auto deadline = now + kLongestWait;
        const std::uint64_t totalMs = std::uint64_t{timeouts_.ReadTotalMultiplier} * count + timeouts_.ReadTotalConstant;
        // The network's share of the way comes on top of the line's.
        if (totalMs > 0)
            deadline = now + std::chrono::milliseconds(totalMs) + std::chrono::milliseconds(gAllowanceMs.load());
        if (immediate) deadline = now;
        auto byteDeadline = deadline;
        while (read < count) {
            while (read < count && !data_.empty()) {
                out[read++] = data_.front();
                data_.pop_front();
                if (timeouts_.ReadInterval > 0 && timeouts_.ReadInterval != 0xFFFFFFFFu)
                    byteDeadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(timeouts_.ReadInterval));
            }
            if (read == count) break;
            const auto until = read > 0 ? byteDeadline : deadline;
            if (Clock::now() >= until && !immediate) break;
            const std::size_t before = data_.size();
            if (!Pump(until)) return read > 0;  // what came before the end is the caller's
            if (immediate && data_.size() == before) break;
        }
        return true;
    }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
        written = 0;
        if (gone_) return StillGone();
        if (telnet_ && !SameLine(desired_, applied_) && !Apply(desired_, false)) return false;
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        Bytes wire;
        wire.reserve(count + 8);
        std::vector<std::size_t> ends;  // where each data byte ends on the wire
        for (std::uint32_t i = 0; i < count; ++i) {
            wire.push_back(in[i]);
            if (telnet_ && in[i] == kIac) wire.push_back(kIac);       // Telnet's escape, doubled
            if (telnet_ && in[i] == '\r' && !binaryOut_) wire.push_back(0);  // CR NUL, outside binary mode
            ends.push_back(wire.size());
        }
        const std::uint64_t totalMs = std::uint64_t{timeouts_.WriteTotalMultiplier} * count + timeouts_.WriteTotalConstant;
        const auto deadline = Clock::now() + (totalMs > 0 ? std::chrono::milliseconds(totalMs) : kLongestWait);
        std::size_t sent = 0;
        SocketFailure failure;
        const bool ok = connection_->Send(wire.data(), wire.size(), sent, deadline, failure);
        written = static_cast<std::uint32_t>(std::upper_bound(ends.begin(), ends.end(), sent) - ends.begin());
        if (!ok) return Gone(failure);
        return true;
    }

private:
    bool FailWith(SerialErrorCode code, std::string text) {
        lastFailure = {code, 0, std::move(text)};
        return false;
    }

    bool Gone(const SocketFailure& failure) {
        gone_ = true;
        goneFor_ = {SerialErrorCode::Disconnected, failure.native, failure.text};
        return StillGone();
    }

    // Every call after the connection went fails at once, telling why it went.
    bool StillGone() {
        lastFailure = goneFor_;
        return false;
    }

    bool Send(const Bytes& bytes) {
        if (gone_) return StillGone();
        std::size_t sent = 0;
        SocketFailure failure;
        if (!connection_->Send(bytes.data(), bytes.size(), sent, Clock::now() + kOpenStepLimit, failure))
            return Gone(failure);
        if (sent != bytes.size()) return FailWith(SerialErrorCode::Io, "the server took no more within 2 s");
        return true;
    }

    static Bytes Subnegotiation(std::uint8_t command, const Bytes& value) {
        Bytes b = {kIac, kSb, kOptComPort, command};
        for (std::uint8_t v : value) {
            b.push_back(v);
            if (v == kIac) b.push_back(kIac);
        }
        b.insert(b.end(), {kIac, kSe});
        return b;
    }

    // Sends an RFC 2217 setting and waits for the server's answer to it,
    // which must hold the value asked for.
    bool Ask(std::uint8_t command, const Bytes& value, const std::string& what) {
        answers_.erase(command);
        if (!Send(Subnegotiation(command, value))) return false;
        const auto until = Clock::now() + kOpenStepLimit;
        while (!answers_.count(command)) {
            if (Clock::now() >= until)
                return FailWith(SerialErrorCode::Io, "the server did not answer the setting of " + what + " within " +
                                                         std::to_string(kOpenStepLimit.count() / 1000) + " s");
            if (!Pump(until)) return false;
        }
        if (answers_[command] != value) return FailWith(SerialErrorCode::NotSupported, "the server did not accept " + what);
        return true;
    }

    // Puts `line` to the server, setting by setting (all at the open).
    bool Apply(const SerialSettings& line, bool all) {
        if (all || line.BaudRate != applied_.BaudRate) {
            const std::uint32_t b = line.BaudRate;
            if (!Ask(kSetBaud,
                     {static_cast<std::uint8_t>(b >> 24), static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 8),
                      static_cast<std::uint8_t>(b)},
                     std::to_string(b) + " bit/s"))
                return false;
        }
        if ((all || line.ByteSize != applied_.ByteSize) &&
            !Ask(kSetDataSize, {line.ByteSize}, std::to_string(line.ByteSize) + " data bits"))
            return false;
        if (all || line.Parity != applied_.Parity) {
            const std::uint8_t p = line.Parity == ParityOdd ? kParityOdd : line.Parity == ParityEven ? kParityEven : kParityNone;
            const char* name = p == kParityOdd ? "odd parity" : p == kParityEven ? "even parity" : "no parity";
            if (!Ask(kSetParity, {p}, name)) return false;
        }
        if (all || line.StopBits != applied_.StopBits) {
            const bool two = line.StopBits == StopBitsTwo;
            if (!Ask(kSetStopSize, {two ? kStopTwo : kStopOne}, two ? "two stop bits" : "one stop bit")) return false;
        }
        applied_ = line;
        return true;
    }

    // Takes in what has come, without waiting.
    bool Drain() {
        if (gone_) return StillGone();
        for (int i = 0; i < 64; ++i) {  // bounded: a server that never stops is read again next time
            const std::size_t before = received_;
            if (!Pump(Clock::now())) return false;
            if (received_ == before) break;
        }
        return true;
    }

    // Receives once, waiting until `until` for something, and sorts it into
    // data and Telnet's commands. Returns false when the connection is gone.
    bool Pump(Clock::time_point until) {
        if (gone_) return StillGone();
        std::uint8_t raw[4096];
        std::size_t got = 0;
        SocketFailure failure;
        if (!connection_->Receive(raw, sizeof raw, got, until, failure)) return Gone(failure);
        received_ += got;
        for (std::size_t i = 0; i < got; ++i) Take(raw[i]);
        return true;
    }

    void Take(std::uint8_t b) {
        if (!telnet_) {
            data_.push_back(b);
            return;
        }
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else if (b == 0 && lastWasCr_ && !binaryIn_) {
                    // CR NUL outside binary mode is a CR.
                } else {
                    data_.push_back(b);
                }
                lastWasCr_ = b == '\r';
                return;
            case State::Iac:
                state_ = State::Data;
                if (b == kIac) {
                    data_.push_back(kIac);
                } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                    verb_ = b;
                    state_ = State::Option;
                } else if (b == kSb) {
                    sub_.clear();
                    state_ = State::Sub;
                }
                // Any other command (NOP, GA, ...) carries nothing.
                return;
            case State::Option:
                state_ = State::Data;
                Negotiated(verb_, b);
                return;
            case State::Sub:
                if (b == kIac)
                    state_ = State::SubIac;
                else if (sub_.size() < kMaxSubnegotiation)
                    sub_.push_back(b);
                return;
            case State::SubIac:
                if (b == kIac) {
                    if (sub_.size() < kMaxSubnegotiation) sub_.push_back(kIac);
                    state_ = State::Sub;
                } else {
                    if (b == kSe) Subnegotiated();
                    state_ = State::Data;
                }
                return;
        }
    }

    // The server's side of an option: agreed to where it is one of ours,
    // refused once otherwise.
    void Negotiated(std::uint8_t verb, std::uint8_t option) {
        const bool ours = option == kOptBinary || option == kOptSga || option == kOptComPort;
        auto reply = [this](std::uint8_t v, std::uint8_t o) {
            if (asked_[v].insert(o).second) Send({kIac, v, o});
        };
        switch (verb) {
            case kDo:
                if (ours) {
                    reply(kWill, option);
                    if (option == kOptBinary) binaryOut_ = true;
                    if (option == kOptComPort) comPort_ = true;
                } else {
                    reply(kWont, option);
                }
                break;
            case kDont:
                if (option == kOptBinary) binaryOut_ = false;
                if (option == kOptComPort) comPortRefused_ = true;
                break;
            case kWill:
                if (option == kOptBinary || option == kOptSga) {
                    reply(kDo, option);
                    if (option == kOptBinary) binaryIn_ = true;
                } else if (option != kOptComPort) {
                    reply(kDont, option);
                }
                break;
            case kWont:
                if (option == kOptBinary) binaryIn_ = false;
                break;
        }
    }

    // An answer of the server's, or a notice: kept for whoever waits on it.
    void Subnegotiated() {
        if (sub_.size() < 2 || sub_[0] != kOptComPort || sub_[1] < 100) return;
        const std::uint8_t command = static_cast<std::uint8_t>(sub_[1] - 100);
        const Bytes value(sub_.begin() + 2, sub_.end());
        if (command == kNotifyModemState && !value.empty()) modemState_ = value[0];
        answers_[command] = value;
    }

    enum class State { Data, Iac, Option, Sub, SubIac };

    std::unique_ptr<TcpConnection> connection_;
    bool telnet_;
    SerialSettings desired_, applied_;
    SerialTimeouts timeouts_{};
    std::deque<std::uint8_t> data_;  // data received and not yet read
    std::size_t received_ = 0;       // bytes taken from the connection so far
    bool gone_ = false;
    SerialFailure goneFor_;

    // Telnet's state.
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    Bytes sub_;
    bool lastWasCr_ = false;
    std::map<std::uint8_t, std::set<std::uint8_t>> asked_;  // by verb: the options sent
    bool binaryIn_ = false, binaryOut_ = false, comPort_ = false, comPortRefused_ = false;
    std::map<std::uint8_t, Bytes> answers_;  // RFC 2217: by command, the server's last answer
    std::uint32_t modemState_ = 0;
};

}  // namespace

bool IsNetworkPath(const std::string& path) {
    const auto at = path.find("://");
    if (at == std::string::npos || at == 0) return false;
    return std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool ParseNetworkAddress(const std::string& path, NetworkAddress& address, std::string& why) {
    const auto at = path.find("://");
    if (!IsNetworkPath(path)) {
        why = path + " is no network port (rfc2217://HOST:PORT or tcp://HOST:PORT)";
        return false;
    }
    std::string scheme = path.substr(0, at);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "rfc2217" && scheme != "tcp") {
        why = "unknown scheme " + scheme + "://: the network ports are rfc2217://HOST:PORT and tcp://HOST:PORT";
        return false;
    }
    std::string rest = path.substr(at + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host, port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            why = path + ": the IPv6 address has no closing bracket";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
    } else {
        const auto colon = rest.rfind(':');
        if (colon != std::string::npos && rest.find(':') != colon) {
            why = path + ": an IPv6 address goes in brackets ([::1]:4001)";
            return false;
        }
        host = rest.substr(0, colon);
        if (colon != std::string::npos) port = rest.substr(colon + 1);
    }
    if (host.empty()) {
        why = path + " names no host";
        return false;
    }
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    const long number = digits ? std::stol(port) : 0;
    if (!digits || number < 1 || number > 65535) {
        why = path + (port.empty() ? " names no port (HOST:PORT)" : ": the port must be a number from 1 to 65535");
        return false;
    }
    address = {scheme == "rfc2217", host, static_cast<std::uint16_t>(number)};
    return true;
}

void SetNetworkAllowance(std::chrono::milliseconds allowance) { gAllowanceMs = allowance.count(); }

std::chrono::milliseconds NetworkAllowance() { return std::chrono::milliseconds(gAllowanceMs.load()); }

SerialHandle backend::OpenNetworkPort(const std::string& path, SerialFailure* failure) {
    auto fail = [&](SerialErrorCode code, int native, std::string text) {
        if (failure) *failure = {code, native, std::move(text)};
        return kInvalidSerialHandle;
    };
    NetworkAddress address;
    std::string why;
    if (!ParseNetworkAddress(path, address, why)) return fail(SerialErrorCode::InvalidParameter, 0, why);
    SocketFailure socket;
    auto connection = TcpConnect(address.host, address.port, kOpenStepLimit, socket);
    if (!connection) {
        const SerialErrorCode code = socket.code == SocketErrorCode::NoSuchHost ? SerialErrorCode::NotFound
                                                                                : SerialErrorCode::Io;
        return fail(code, socket.native, socket.text);
    }
    auto port = std::make_unique<NetworkPort>(std::move(connection), address.rfc2217);
    if (address.rfc2217 && !port->Negotiate()) {
        const SerialFailure f = port->lastFailure;
        return fail(f.code, f.native, f.text.empty() ? SerialFailureText(f) : f.text);
    }
    if (failure) *failure = {};
    return port.release();
}

}  // namespace tavrelo::platform
