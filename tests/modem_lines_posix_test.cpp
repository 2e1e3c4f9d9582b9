// DTR and RTS on the POSIX backend, seen through the system calls it makes:
// a pty has no modem lines, so this program's own ioctl() stands in front
// of the C library's, records every modem-line request and passes it on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "tests/support/PtyPair.h"

using namespace tavrelo;
using namespace tavrelo::platform;
using tavrelo::test::PtyPair;

namespace {

struct LineRequest {
    unsigned long request;
    int bits;
    bool operator==(const LineRequest&) const = default;
};

std::vector<LineRequest> gRequests;
int gInjectErrno = 0;        // when set, modem-line requests fail with it
bool gPretendLines = false;  // when set, they succeed as on a port with modem lines

bool IsLineRequest(unsigned long request) { return request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET; }

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (IsLineRequest(request)) {
        gRequests.push_back({request, *static_cast<int*>(arg)});
        if (gInjectErrno != 0) {
            errno = gInjectErrno;
            return -1;
        }
        if (gPretendLines) return 0;
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}

namespace {

class ModemLines : public ::testing::Test {
protected:
    void SetUp() override {
        gRequests.clear();
        gInjectErrno = 0;
        gPretendLines = false;
    }
    void TearDown() override {
        gInjectErrno = 0;
        gPretendLines = false;
    }
    PtyPair pty;
};

SerialSettings Link(std::uint32_t flags) { return {9600, 8, ParityNone, StopBitsOne, flags}; }

}  // namespace

TEST_F(ModemLines, TheSettingsDriveBothLinesAndAPtyWithoutLinesIsNoFailure) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::vector<LineRequest> expected;
    };
    const Case cases[] = {
        {"both under manual control: both drop", FlagBinary, {{TIOCMBIC, TIOCM_DTR | TIOCM_RTS}}},
        {"both enabled: both rise", FlagBinary | 0x0010 | 0x1000, {{TIOCMBIS, TIOCM_DTR | TIOCM_RTS}}},
        {"DTR enabled, RTS manual", FlagBinary | 0x0010, {{TIOCMBIC, TIOCM_RTS}, {TIOCMBIS, TIOCM_DTR}}},
        {"RTS handshake is the driver's", FlagBinary | 0x2000, {{TIOCMBIC, TIOCM_DTR}}},
    };
    SerialHandle h = SerialOpen(pty.SlavePath());
    ASSERT_NE(h, kInvalidSerialHandle);
    gPretendLines = true;
    for (const auto& c : cases) {
        gRequests.clear();
        EXPECT_TRUE(SerialSetSettings(h, Link(c.flags))) << c.what;
        EXPECT_EQ(gRequests, c.expected) << c.what;
    }
    // The pty's own answer, ENOTTY: nothing to drive, and no failure.
    gPretendLines = false;
    gRequests.clear();
    EXPECT_TRUE(SerialSetSettings(h, Link(FlagBinary | 0x0010)));
    EXPECT_EQ(gRequests, (std::vector<LineRequest>{{TIOCMBIC, TIOCM_RTS}}));
    SerialClose(h);
}

TEST_F(ModemLines, TheLinkLowersBothLinesThenRaisesDtrOnly) {
    TComPort port(1, pty.SlavePath());
    ASSERT_NE(port.Handle, kInvalidSerialHandle);
    gPretendLines = true;
    gRequests.clear();
    SetupLink(port);
    EXPECT_EQ(gRequests, (std::vector<LineRequest>{{TIOCMBIC, TIOCM_DTR | TIOCM_RTS}, {TIOCMBIS, TIOCM_DTR}}));
    EXPECT_FALSE(port.RtsOn);
    // On the pty itself, which has no lines, the settings still go through.
    gPretendLines = false;
    port.SetParams(12, 8, 1, 0);
    EXPECT_EQ(port.LastStatus, kStatusOk);
}

TEST_F(ModemLines, ARealFailureOfALineRequestFailsTheSettings) {
    SerialHandle h = SerialOpen(pty.SlavePath());
    ASSERT_NE(h, kInvalidSerialHandle);
    gInjectErrno = EPERM;
    EXPECT_FALSE(SerialSetSettings(h, Link(FlagBinary)));
    EXPECT_EQ(SerialLastFailure(h).code, SerialErrorCode::AccessDenied);
    EXPECT_EQ(SerialLastFailure(h).native, EPERM);
    gInjectErrno = 0;
    SerialClose(h);
}
