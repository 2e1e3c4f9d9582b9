// A port behind a network serial server: through ser2net in front of a
// simulated adapter, and through servers of the test's own that split,
// merge, refuse or never answer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "sim/PtyServer.h"
#include "tests/support/GlobalState.h"
#include "tests/support/NetPeer.h"

using namespace tavrelo;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using test::NetPeer;

namespace {

// A port on `path`, set up as every command sets it, as this thread's link.
struct Link {
    explicit Link(const std::string& path) : port(std::make_unique<TComPort>(1, path)), link(*port) { SetupLink(*port); }
    bool Open() const { return port->Handle != platform::kInvalidSerialHandle; }
    std::string Why() const { return platform::SerialFailureText(port->OpenFailure); }
    std::unique_ptr<TComPort> port;
    LinkOnThisThread link;
};

std::int32_t ReadMode(Bytes& data) {
    data.assign(2, 0);
    return ReadRegisters(0, data.data(), 0xF000, 1);
}

// Serves the simulated adapter `sim` on `socket`, raw: requests assembled
// from the bytes as they come, each reply handed to `reply` to send.
void ServeRaw(int socket, const NetPeer& peer, sim::AdapterSimulator& sim,
              const std::function<void(int, const Bytes&)>& reply) {
    sim::FrameAssembler assembler;
    while (!peer.Stopping()) {
        const Bytes in = NetPeer::ReadSome(socket, 20);
        std::vector<Bytes> frames;
        if (!in.empty()) frames = assembler.Add(in.data(), in.size(), Clock::now());
        else if (auto f = assembler.Idle(Clock::now())) frames.push_back(*f);
        for (const auto& f : frames)
            if (const Bytes r = sim.HandleFrame(f); !r.empty()) reply(socket, r);
        if (in.empty()) {
            // Gone, or quiet: a closed socket reads as ready with nothing.
            char c;
            if (recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
        }
    }
}

// An RFC 2217 server of the test's own: it agrees to the COM-PORT-OPTION,
// answers each setting with what `answer` makes of it, and serves the
// adapter; or, with `silent`, reads and never answers anything.
struct Rfc2217Peer {
    sim::AdapterSimulator sim{sim::SimOptions{}};
    std::function<Bytes(std::uint8_t command, const Bytes& value)> answer = [](std::uint8_t, const Bytes& v) { return v; };
    bool silent = false;
    NetPeer peer{[this](int s, const NetPeer& p) { Serve(s, p); }};

    std::string Path() const { return "rfc2217://127.0.0.1:" + std::to_string(peer.Port()); }

    void Serve(int socket, const NetPeer& p) {
        Bytes data, sub;
        enum { Data, Iac, Option, Sub, SubIac } state = Data;
        std::uint8_t verb = 0;
        sim::FrameAssembler assembler;
        while (!p.Stopping()) {
            const Bytes in = NetPeer::ReadSome(socket, 20);
            if (in.empty()) {
                char c;
                if (recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
                if (auto f = assembler.Idle(Clock::now())) Reply(socket, *f);
                continue;
            }
            if (silent) continue;
            Bytes frameBytes;
            for (std::uint8_t b : in) {
                switch (state) {
                    case Data:
                        if (b == 255) state = Iac;
                        else frameBytes.push_back(b);
                        break;
                    case Iac:
                        if (b == 255) {
                            frameBytes.push_back(255);
                            state = Data;
                        } else if (b >= 251) {
                            verb = b;
                            state = Option;
                        } else if (b == 250) {
                            sub.clear();
                            state = Sub;
                        } else {
                            state = Data;
                        }
                        break;
                    case Option:
                        // Agreed to, whatever it is: DO for WILL, WILL for DO.
                        if (verb == 251) NetPeer::WriteAll(socket, {255, 253, b});
                        if (verb == 253) NetPeer::WriteAll(socket, {255, 251, b});
                        state = Data;
                        break;
                    case Sub:
                        if (b == 255) state = SubIac;
                        else sub.push_back(b);
                        break;
                    case SubIac:
                        if (b == 255) {
                            sub.push_back(255);
                            state = Sub;
                        } else {
                            if (sub.size() >= 2 && sub[0] == 44 && sub[1] < 100) {
                                const Bytes value(sub.begin() + 2, sub.end());
                                // DTR and RTS, and purges, are never answered, as ser2net on a pty does not.
                                const bool control = sub[1] == 5 && !value.empty() && value[0] != 1;
                                if (!control && sub[1] != 12) {
                                    Bytes reply = {255, 250, 44, static_cast<std::uint8_t>(sub[1] + 100)};
                                    for (std::uint8_t v : answer(sub[1], value)) {
                                        reply.push_back(v);
                                        if (v == 255) reply.push_back(255);
                                    }
                                    reply.insert(reply.end(), {255, 240});
                                    NetPeer::WriteAll(socket, reply);
                                }
                            }
                            state = Data;
                        }
                        break;
                }
            }
            for (const auto& f : assembler.Add(frameBytes.data(), frameBytes.size(), Clock::now())) Reply(socket, f);
        }
    }

    void Reply(int socket, const Bytes& frame) {
        Bytes out;
        for (std::uint8_t b : sim.HandleFrame(frame)) {
            out.push_back(b);
            if (b == 255) out.push_back(255);
        }
        if (!out.empty()) NetPeer::WriteAll(socket, out);
    }
};

class NetworkPort : public ::testing::Test {
protected:
    test::GlobalState state;
};

}  // namespace

TEST_F(NetworkPort, TwoHundredReadsThroughSer2netEachWayAndBytesFFBothWays) {
    sim::InProcessSimulator other, adapter;
    test::Ser2net server(other.DevicePath(), adapter.DevicePath());
    if (!server.Running()) GTEST_SKIP() << "ser2net is not installed here (scripts/setup-deps.sh installs it)";
    for (const std::string& path : {server.Raw(), server.Rfc2217()}) {
        Link link(path);
        ASSERT_TRUE(link.Open()) << path << ": " << link.Why();
        int failed = 0;
        Bytes data;
        for (int i = 0; i < 200; ++i) failed += ReadMode(data) != kResultOk;
        EXPECT_EQ(failed, 0) << path;
        EXPECT_EQ(data, (Bytes{0x4D, 0x00})) << path;
    }
    // The character timer at 115200 bit/s is EA FF: a data byte 0xFF, out
    // and back through Telnet's doubling.
    Link link(server.Rfc2217());
    ASSERT_TRUE(link.Open()) << link.Why();
    const std::uint8_t timer[2] = {0xEA, 0xFF};
    EXPECT_EQ(WriteRegisters(0, timer, 0xF008, 1, 2), kResultOk);
    EXPECT_EQ(adapter.Simulator().Registers().at(0xF008), (sim::RegisterBytes{0xEA, 0xFF}));
    Bytes back(2, 0);
    EXPECT_EQ(ReadRegisters(0, back.data(), 0xF008, 1), kResultOk);
    EXPECT_EQ(back, (Bytes{0xEA, 0xFF}));
}

TEST_F(NetworkPort, RepliesAreReadByTheirLengthHoweverTheNetworkSplitsOrMergesThem) {
    struct Case {
        const char* what;
        std::function<void(int, const Bytes&)> send;
    };
    const Case cases[] = {
        {"a byte at a time, 20 ms apart",
         [](int s, const Bytes& reply) {
             for (std::uint8_t b : reply) {
                 NetPeer::WriteAll(s, {b});
                 std::this_thread::sleep_for(20ms);
             }
         }},
        {"the reply and garbage after it, in one segment",
         [](int s, Bytes reply) {
             reply.insert(reply.end(), {0xDE, 0xAD, 0xBE, 0xEF});
             NetPeer::WriteAll(s, reply);
         }},
    };
    for (const Case& c : cases) {
        sim::AdapterSimulator sim{sim::SimOptions{}};
        NetPeer peer([&](int s, const NetPeer& p) { ServeRaw(s, p, sim, c.send); });
        Link link("tcp://127.0.0.1:" + std::to_string(peer.Port()));
        ASSERT_TRUE(link.Open()) << c.what << ": " << link.Why();
        Bytes data;
        // Twice: what the first left behind must not answer the second.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(ReadMode(data), kResultOk) << c.what << ", read " << i + 1;
            EXPECT_EQ(data, (Bytes{0x4D, 0x00})) << c.what;
        }
    }
}

TEST_F(NetworkPort, AServerThatRefusesASettingOrNeverAnswersFailsTheOpenWithWhy) {
    Rfc2217Peer refusing;
    refusing.answer = [](std::uint8_t command, const Bytes& value) {
        return command == 1 ? Bytes{0x00, 0x01, 0xC2, 0x00} : value;  // 115200 bit/s, whatever is asked
    };
    Link refused(refusing.Path());
    EXPECT_FALSE(refused.Open());
    EXPECT_EQ(refused.Why(), "the server did not accept 9600 bit/s");

    Rfc2217Peer silent;
    silent.silent = true;
    const auto t0 = Clock::now();
    Link unanswered(silent.Path());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_FALSE(unanswered.Open());
    EXPECT_EQ(unanswered.Why(), "the server did not answer the Telnet negotiation within 2 s");
    EXPECT_GE(ms, 1900.0);
    EXPECT_LT(ms, 6000.0);

    // One that takes every setting, and never answers DTR and RTS: the
    // port opens all the same, and the adapter behind it answers.
    Rfc2217Peer good;
    Link link(good.Path());
    ASSERT_TRUE(link.Open()) << link.Why();
    Bytes data;
    EXPECT_EQ(ReadMode(data), kResultOk);
}

TEST_F(NetworkPort, EachBadAddressGivesItsOwnReasonAndNothingHangs) {
    const std::uint16_t nobody = test::FreeLoopbackPort();  // nothing listens there
    struct Case {
        std::string path;
        std::string why;  // the start of the reason
    };
    const Case cases[] = {
        {"tcp://127.0.0.1", "tcp://127.0.0.1 names no port"},
        {"tcp://127.0.0.1:0", "tcp://127.0.0.1:0: the port must be a number from 1 to 65535"},
        {"rfc2217://127.0.0.1:65536", "rfc2217://127.0.0.1:65536: the port must be a number from 1 to 65535"},
        {"telnet://127.0.0.1:23", "unknown scheme telnet://"},
        {"tcp://:4001", "tcp://:4001 names no host"},
        {"tcp://[::1:4001", "tcp://[::1:4001: the IPv6 address has no closing bracket"},
        {"tcp://no-such-host.invalid:4001", "the name no-such-host.invalid does not resolve"},
        {"tcp://127.0.0.1:" + std::to_string(nobody), "127.0.0.1:" + std::to_string(nobody) + " refused the connection"},
    };
    for (const Case& c : cases) {
        const auto t0 = Clock::now();
        Link link(c.path);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 6.0) << c.path;
        EXPECT_FALSE(link.Open()) << c.path;
        EXPECT_EQ(link.Why().rfind(c.why, 0), 0u) << c.path << ": " << link.Why();
        // A port that did not open fails its requests at once, as a local one does.
        Bytes data;
        EXPECT_EQ(ReadMode(data), kResultShortResponse) << c.path;
    }
}

TEST_F(NetworkPort, AnIpv6LiteralInBracketsReachesTheServer) {
    sim::AdapterSimulator sim{sim::SimOptions{}};
    NetPeer peer([&](int s, const NetPeer& p) { ServeRaw(s, p, sim, NetPeer::WriteAll); }, true);
    if (!peer.Up()) GTEST_SKIP() << "this machine has no IPv6 loopback";
    Link link("tcp://[::1]:" + std::to_string(peer.Port()));
    ASSERT_TRUE(link.Open()) << link.Why();
    Bytes data;
    EXPECT_EQ(ReadMode(data), kResultOk);
}

TEST_F(NetworkPort, TheAnswerTimeOutGrowsByTheNetworkAllowanceOnly) {
    // An adapter that answers 700 ms late: past the line's own 504 ms, within
    // it and the network's 500.
    sim::AdapterSimulator sim{sim::SimOptions{}};
    NetPeer peer([&](int s, const NetPeer& p) {
        ServeRaw(s, p, sim, [](int socket, const Bytes& reply) {
            std::this_thread::sleep_for(700ms);
            NetPeer::WriteAll(socket, reply);
        });
    });
    const std::string path = "tcp://127.0.0.1:" + std::to_string(peer.Port());
    Bytes data;
    {
        Link link(path);
        EXPECT_EQ(ReadMode(data), kResultOk) << "with the default allowance of 500 ms";
    }
    platform::SetNetworkAllowance(0ms);
    {
        Link link(path);
        const auto t0 = Clock::now();
        EXPECT_EQ(ReadMode(data), kResultShortResponse) << "with none";
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        EXPECT_GE(ms, 500.0);
        EXPECT_LT(ms, 1500.0);
        std::this_thread::sleep_for(400ms);  // the late answer, before the port goes
    }
    platform::SetNetworkAllowance(500ms);
}
