// POSIX termios backend of the serial-device service.
//
// The descriptor is opened non-blocking and every wait is a poll() against a
// deadline, which is how the classic total and interval read time-outs are
// given here.
//
// A device that goes away while open (a USB adapter pulled, a pty whose far
// end closed) is remembered as gone: from then on every call fails at once
// with Disconnected, so no caller can spin on stale answers.
#include "platform/SerialDevice.h"
#include "platform/SerialDeviceBackend.h"

#include "platform/Process.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace tavrelo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The one place where errno becomes a failure code.
SerialErrorCode CodeFromErrno(int e) {
    switch (e) {
        case 0: return SerialErrorCode::None;
        case ENOENT:
        case ENXIO:
        case ENODEV: return SerialErrorCode::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return SerialErrorCode::AccessDenied;
        case EBUSY:
        case EWOULDBLOCK: return SerialErrorCode::Busy;
        case ENOTTY:
        case ENOSYS:
        case EOPNOTSUPP: return SerialErrorCode::NotSupported;
        case EINVAL: return SerialErrorCode::InvalidParameter;
        default: return SerialErrorCode::Io;
    }
}

// Errors that mean the open device itself has gone: a hung-up tty reports
// EIO, a removed USB device ENODEV or ENXIO.
bool MeansGone(int e) { return e == EIO || e == ENODEV || e == ENXIO; }

// Errors of a modem-line request on a device that has no modem lines.
bool MeansNoModemLines(int e) { return e == ENOTTY || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

struct SpeedEntry {
    std::uint32_t rate;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

std::optional<speed_t> SpeedFromRate(std::uint32_t rate) {
    for (const auto& e : kSpeeds)
        if (e.rate == rate) return e.speed;
    return std::nullopt;
}

std::uint32_t RateFromSpeed(speed_t speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.rate;
    return 0;
}

class PosixSerialDevice final : public SerialDevice {
public:
    explicit PosixSerialDevice(int fd) : fd_(fd) {
        haveCounters_ = ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
    }

    ~PosixSerialDevice() override {
        // A pty keeps the exclusive flag after its last descriptor closes,
        // so it is cleared by hand before the device is let go.
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        close(fd_);
    }

    bool GetSettings(SerialSettings& s) override {
        if (gone_) return FailGone();
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return FailErrno();
        s.BaudRate = RateFromSpeed(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
            case CS5: s.ByteSize = 5; break;
            case CS6: s.ByteSize = 6; break;
            case CS7: s.ByteSize = 7; break;
            default: s.ByteSize = 8; break;
        }
        if (!(t.c_cflag & PARENB))
            s.Parity = ParityNone;
        else if (t.c_cflag & CMSPAR)
            s.Parity = (t.c_cflag & PARODD) ? ParityMark : ParitySpace;
        else
            s.Parity = (t.c_cflag & PARODD) ? ParityOdd : ParityEven;
        s.StopBits = (t.c_cflag & CSTOPB) ? StopBitsTwo : StopBitsOne;
        s.Flags = FlagBinary;
        if (t.c_iflag & INPCK) s.Flags |= FlagParityCheck;
        if (t.c_cflag & CRTSCTS) s.Flags |= FlagCtsOutFlow | 0x2000;
        if (t.c_iflag & IXON) s.Flags |= FlagXonXoffOut;
        if (t.c_iflag & IXOFF) s.Flags |= FlagXonXoffIn;
        return true;
    }

    bool SetSettings(const SerialSettings& s) override {
        if (gone_) return FailGone();
        auto speed = SpeedFromRate(s.BaudRate);
        if (!speed || s.ByteSize < 5 || s.ByteSize > 8 || s.Parity > ParitySpace || s.StopBits > StopBitsTwo)
            return Fail(SerialErrorCode::InvalidParameter, EINVAL);
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return FailErrno();
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
        t.c_cflag |= CLOCAL | CREAD;
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= kSizes[s.ByteSize - 5];
        switch (s.Parity) {
            case ParityOdd: t.c_cflag |= PARENB | PARODD; break;
            case ParityEven: t.c_cflag |= PARENB; break;
            case ParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
            case ParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
            default: break;
        }
        // One and a half stop bits exist only for 5-bit bytes, where CSTOPB gives them.
        if (s.StopBits != StopBitsOne) t.c_cflag |= CSTOPB;
        t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
        if (s.Flags & FlagParityCheck) t.c_iflag |= INPCK;
        if ((s.Flags & FlagCtsOutFlow) || (s.Flags & FlagRtsControlMask) == 0x2000) t.c_cflag |= CRTSCTS;
        if (s.Flags & FlagXonXoffOut) t.c_iflag |= IXON;
        if (s.Flags & FlagXonXoffIn) t.c_iflag |= IXOFF;
        // VMIN 1 makes an empty non-blocking read say EAGAIN rather than 0,
        // so that 0 keeps meaning a hang-up.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, *speed);
        cfsetospeed(&t, *speed);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return FailErrno();

        // tcsetattr succeeds when any part of the request was applied, and
        // some devices (a pty) silently keep their own byte size and parity.
        termios got{};
        if (tcgetattr(fd_, &got) != 0) return FailErrno();
        const tcflag_t checked = CSIZE | PARENB | CSTOPB | CMSPAR | ((t.c_cflag & PARENB) ? PARODD : 0);
        if ((got.c_cflag & checked) != (t.c_cflag & checked) || cfgetospeed(&got) != *speed)
            return Fail(SerialErrorCode::NotSupported, EINVAL);
        // The kernel raises DTR and RTS when the port opens; left alone, RTS
        // would stay up while the caller believes it released, and many RS-485
        // converters key their transmitter on RTS.
        return DriveModemLines(s.Flags);
    }

    bool ClearErrors(std::uint32_t& errors, SerialQueueStatus& status) override {
        if (gone_) return FailGone();
        int in = 0, out = 0;
        if (ioctl(fd_, FIONREAD, &in) != 0) return FailErrno();
        if (ioctl(fd_, TIOCOUTQ, &out) != 0) return FailErrno();
        status.InQueue = static_cast<std::uint32_t>(in);
        status.OutQueue = static_cast<std::uint32_t>(out);
        status.ImmediateCharWaiting = false;
        errors = 0;
        // Drivers without interrupt counters (a pty) have no line errors to report.
        serial_icounter_struct now{};
        if (haveCounters_ && ioctl(fd_, TIOCGICOUNT, &now) == 0) {
            if (now.overrun != counters_.overrun || now.buf_overrun != counters_.buf_overrun)
                errors |= LineErrorOverrun;
            if (now.parity != counters_.parity) errors |= LineErrorParity;
            if (now.frame != counters_.frame) errors |= LineErrorFraming;
            if (now.brk != counters_.brk) errors |= LineErrorBreak;
            counters_ = now;
        }
        return true;
    }

    bool GetModemStatus(std::uint32_t& modem) override {
        if (gone_) return FailGone();
        int lines = 0;
        if (ioctl(fd_, TIOCMGET, &lines) != 0) return FailErrno();
        modem = 0;
        if (lines & TIOCM_CTS) modem |= ModemCts;
        if (lines & TIOCM_DSR) modem |= ModemDsr;
        if (lines & TIOCM_RI) modem |= ModemRing;
        if (lines & TIOCM_CD) modem |= ModemCarrier;
        return true;
    }

    bool Escape(SerialEscape function) override {
        if (gone_) return FailGone();
        int bits = (function == SerialEscape::SetDtr || function == SerialEscape::ClearDtr) ? TIOCM_DTR : TIOCM_RTS;
        unsigned long request = (function == SerialEscape::SetDtr || function == SerialEscape::SetRts) ? TIOCMBIS : TIOCMBIC;
        if (ioctl(fd_, request, &bits) != 0) return FailErrno();
        return true;
    }

    bool Purge(std::uint32_t flags) override {
        if (gone_) return FailGone();
        const bool rx = flags & PurgeRx, tx = flags & PurgeTx;
        if (!rx && !tx) return true;
        if (tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) return FailErrno();
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& timeouts) override {
        if (gone_) return FailGone();
        timeouts_ = timeouts;
        return true;
    }

    bool GetTimeouts(SerialTimeouts& timeouts) override {
        if (gone_) return FailGone();
        timeouts = timeouts_;
        return true;
    }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        auto* p = static_cast<unsigned char*>(buffer);
        read = 0;
        if (gone_) return FailGone();
        if (count == 0) return true;
        const auto& to = timeouts_;
        const bool immediate = to.ReadInterval == 0xFFFFFFFFu && to.ReadTotalMultiplier == 0 && to.ReadTotalConstant == 0;
        const bool useInterval = to.ReadInterval != 0 && to.ReadInterval != 0xFFFFFFFFu;
        std::optional<Clock::time_point> deadline;
        if (to.ReadTotalMultiplier != 0 || to.ReadTotalConstant != 0)
            deadline = Clock::now() + std::chrono::milliseconds(
                           std::uint64_t{to.ReadTotalMultiplier} * count + to.ReadTotalConstant);
        Clock::time_point lastByte{};
        while (read < count) {
            ssize_t r = ::read(fd_, p + read, count - read);
            if (r > 0) {
                read += static_cast<std::uint32_t>(r);
                lastByte = Clock::now();
                continue;
            }
            if (r == 0) {
                // The end of the input is a hang-up; a line still set to
                // VMIN 0 by someone else also reads 0 when merely empty.
                if (HungUp()) return MarkGone(0);
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EAGAIN) {
                return FailErrno();
            }
            if (immediate) return true;
            std::optional<Clock::time_point> until = deadline;
            if (useInterval && read > 0) {
                auto gapEnd = lastByte + std::chrono::milliseconds(to.ReadInterval);
                if (!until || gapEnd < *until) until = gapEnd;
            }
            if (!WaitFor(POLLIN, until)) return true;
        }
        return true;
    }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t& written) override {
        const auto* p = static_cast<const unsigned char*>(buffer);
        written = 0;
        if (gone_) return FailGone();
        std::optional<Clock::time_point> deadline;
        if (timeouts_.WriteTotalMultiplier != 0 || timeouts_.WriteTotalConstant != 0)
            deadline = Clock::now() + std::chrono::milliseconds(
                           std::uint64_t{timeouts_.WriteTotalMultiplier} * count + timeouts_.WriteTotalConstant);
        while (written < count) {
            ssize_t r = ::write(fd_, p + written, count - written);
            if (r > 0) {
                written += static_cast<std::uint32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno != EAGAIN) return FailErrno();
            // A transmitter that stalls (flow control held off, a driver that
            // stopped) ends the write at its deadline, or at once when the
            // program is asked to stop: nothing else would end this wait.
            if (!WaitForOutput(deadline)) return true;
        }
        return true;
    }

private:
    bool FailErrno() {
        int e = errno;
        if (MeansGone(e)) return MarkGone(e);
        return Fail(CodeFromErrno(e), e);
    }

    // Remembers that the device has gone, with the system's value when
    // there is one, and fails.
    bool MarkGone(int native) {
        gone_ = true;
        goneNative_ = native;
        return FailGone();
    }

    bool FailGone() { return Fail(SerialErrorCode::Disconnected, goneNative_); }

    bool HungUp() const {
        pollfd pfd{fd_, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    // Drives DTR and RTS as the flag word's line controls ask, as the
    // classic device does on a change of settings: a line under manual
    // control drops, an enabled line rises. RTS under handshake is left to
    // the driver (CRTSCTS). A device without modem lines (a pty) has
    // nothing to drive, and that is no failure.
    bool DriveModemLines(std::uint32_t flags) {
        int raise = 0, lower = 0;
        ((flags & FlagDtrControlMask) == 0 ? lower : raise) |= TIOCM_DTR;
        switch (flags & FlagRtsControlMask) {
            case 0: lower |= TIOCM_RTS; break;
            case 0x1000: raise |= TIOCM_RTS; break;
            case 0x2000: break;
            default: return Fail(SerialErrorCode::NotSupported, EINVAL);  // RTS toggling: no termios form
        }
        for (auto [request, bits] : {std::pair{TIOCMBIC, lower}, std::pair{TIOCMBIS, raise}}) {
            if (bits == 0) continue;
            if (ioctl(fd_, request, &bits) != 0) {
                if (MeansNoModemLines(errno)) return true;
                return FailErrno();
            }
        }
        return true;
    }

    // Waits until the descriptor is ready for `events` or `until` has passed
    // (no limit without one). Returns false once the time is up.
    bool WaitFor(short events, std::optional<Clock::time_point> until) {
        for (;;) {
            int timeoutMs = -1;
            if (until) {
                auto left = *until - Clock::now();
                if (left <= Clock::duration::zero()) return false;
                // Round up, so that the wait never ends before the deadline.
                timeoutMs = static_cast<int>(
                    std::chrono::ceil<std::chrono::milliseconds>(left).count());
            }
            pollfd pfd{fd_, events, 0};
            int r = poll(&pfd, 1, timeoutMs);
            if (r > 0) {
                // Ready, or hung up (POLLHUP, POLLERR): the next read or write
                // then sees the data, the end or the error.
                return true;
            }
            // EINTR: a signal, such as the one that asks a tool to stop; the
            // wait goes on to its deadline, so an outstanding reply is still
            // collected.
            if (r < 0 && errno != EINTR) return true;
        }
    }

    // Waits until the descriptor takes output, `until` has passed or a stop
    // signal has come (in any thread: the wait looks in slices, since the
    // signal itself interrupts only the thread it lands on). Returns false
    // when it gave up.
    bool WaitForOutput(std::optional<Clock::time_point> until) {
        constexpr auto kSlice = std::chrono::milliseconds(20);
        for (;;) {
            if (StopSignal() != 0) return false;
            const auto now = Clock::now();
            if (until && now >= *until) return false;
            auto sliceEnd = now + kSlice;
            if (until && *until < sliceEnd) sliceEnd = *until;
            if (WaitFor(POLLOUT, sliceEnd)) return true;
        }
    }

    int fd_;
    bool gone_ = false;
    int goneNative_ = 0;
    SerialTimeouts timeouts_{};
    bool haveCounters_ = false;
    serial_icounter_struct counters_{};
};

}  // namespace

SerialHandle backend::OpenLocalDevice(const std::string& path, SerialFailure* failure) {
    auto fail = [&](int e) {
        if (failure) *failure = {CodeFromErrno(e), e};
        return kInvalidSerialHandle;
    };
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    if (!isatty(fd)) {
        close(fd);
        return fail(ENOTTY);
    }
    // TIOCEXCL keeps other users out, but root passes it, so an advisory lock
    // makes a second instance of this program fail as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return fail(e);
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        flock(fd, LOCK_UN);
        close(fd);
        return fail(e);
    }
    if (failure) *failure = {};
    return new PosixSerialDevice(fd);
}

std::string DeviceKey(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        return "char " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    return path;
}

bool DeviceExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool NotADevice(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode);
}

std::string DefaultDevicePath(const std::string& portName) {
    if (portName.size() == 4 && portName.compare(0, 3, "COM") == 0 && portName[3] >= '1' && portName[3] <= '4')
        return "/dev/ttyS" + std::string(1, static_cast<char>(portName[3] - 1));
    return portName;
}

}  // namespace tavrelo::platform
