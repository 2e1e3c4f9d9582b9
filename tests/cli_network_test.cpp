// tavrelo-cli through a network serial server: ser2net in front of
// simulated adapters, a raw TCP accepter and an RFC 2217 one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/CliTest.h"
#include "tests/support/NetPeer.h"
#include "tests/support/Process.h"

using namespace tavrelo::test;
using namespace tavrelo::test::cli;

namespace {

// Two simulated adapters, each behind an accepter of one ser2net.
class CliNetwork : public ::testing::Test {
protected:
    // Skips rather than fails when the Ser2net helper did not start, which the skip message ties
    // to ser2net not being installed. The fixture's members are built before SetUp runs, so both
    // simulated adapters exist even on a skip.
    void SetUp() override {
        if (!server->Running()) GTEST_SKIP() << "ser2net is not installed here (scripts/setup-deps.sh installs it)";
    }
    // Each Sim is a simulated adapter started with --quiet. Its device path is what one of the
    // server's two accepters fronts.
    Sim raw{{"--quiet"}}, rfc2217{{"--quiet"}};
    // Declared after raw and rfc2217 because members initialize in declaration order, so both
    // device paths exist when the server is constructed. Raw() and Rfc2217() give the tool's port
    // names for the two accepters.
    std::unique_ptr<Ser2net> server = std::make_unique<Ser2net>(raw.device, rfc2217.device);
};

// Puts the built binary's path in front of args, so callers pass only the tool's own arguments.
ProcessResult Tool(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/tavrelo-cli");
    return RunProgram(args);
}

}  // namespace

TEST_F(CliNetwork, ReadAndApplyWithVerifyThroughBothSchemes) {
    const std::string profile = TempPath("network.json");
    WriteFile(profile, R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":33,"rate":115200,)"
                       R"("parity":"none","stopBits":1,"monitorTimeout":9})");
    // The same read, apply --verify and read-back sequence runs once per scheme. A difference
    // between raw TCP and RFC 2217 then fails with the port named in the message.
    for (const std::string& port : {server->Raw(), server->Rfc2217()}) {
        ProcessResult r = Tool({"--device", port, "read", "--json"});
        EXPECT_EQ(r.status, 0) << port << ": " << r.err;
        // A fresh simulated adapter reads as master, so the later read of address 33 shows the
        // apply went through.
        EXPECT_EQ(nlohmann::json::parse(r.out)["mode"], "master") << port;
        // 115200 bit/s writes the character timer EA FF: a byte 0xFF on the way.
        r = Tool({"--device", port, "apply", profile, "--verify"});
        EXPECT_EQ(r.status, 0) << port << ": " << r.err;
        r = Tool({"--device", port, "read", "--json"});
        const auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["address"], 33) << port;
        EXPECT_EQ(j["rate"], 115200) << port;
    }
    // Both at once, and found where they are named.
    ProcessResult r = Tool({"--device", server->Raw(), "--device", server->Rfc2217(), "find"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Given two --device options, find must count both adapters, each on its own port.
    EXPECT_NE(r.out.find("2 adapters on 2 ports"), std::string::npos) << r.out;
}

TEST_F(CliNetwork, TheAllowanceCoversAServerThatAnswersLate) {
    // An adapter 700 ms late: past the line's own 504 ms, within the
    // network's 500 more.
    Sim late({"--quiet", "--reply-delay", "700"});
    // Only the raw accepter of lateServer is used; the fixture's rfc2217 sim just fills the second
    // slot.
    Ser2net lateServer(late.device, rfc2217.device);
    ASSERT_TRUE(lateServer.Running());
    // With the default network allowance, the 700 ms reply is accepted.
    ProcessResult r = Tool({"--device", lateServer.Raw(), "monitor", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // --net-timeout 0 removes the allowance, so the same command fails with status 1. The message
    // must point to a longer --net-timeout.
    r = Tool({"--net-timeout", "0", "--device", lateServer.Raw(), "monitor", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("COM I/O Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a longer --net-timeout"), std::string::npos) << r.err;
}

TEST_F(CliNetwork, ThePortIsNamedAsGivenAndEachFailureSaysItsOwn) {
    const std::uint16_t nobody = FreeLoopbackPort();
    // A server that takes the connection and never says a word.
    NetPeer silent([](int socket, const NetPeer& peer) {
        char c;
        while (!peer.Stopping() && recv(socket, &c, 1, MSG_DONTWAIT) != 0) NetPeer::ReadSome(socket, 50);
    });
    struct Case {
        std::string port;
        int status;
        std::vector<std::string> err;
    };
    // Status 1 is for a port that cannot be reached; 2 is for a port name the tool rejects before
    // connecting. Each case lists phrases stderr must contain.
    const Case cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(nobody), 1,
         {"cannot open tcp://127.0.0.1:" + std::to_string(nobody) + ": 127.0.0.1:" + std::to_string(nobody) +
              " refused the connection",
          "that it is running"}},
        {"rfc2217://no-such-host.invalid:4001", 1, {"the name no-such-host.invalid does not resolve"}},
        {"rfc2217://127.0.0.1:" + std::to_string(silent.Port()), 1,
         {"did not answer the Telnet negotiation within 2 s"}},
        {"tcp://127.0.0.1", 2, {"names no port"}},
        {"tcp://127.0.0.1:0", 2, {"from 1 to 65535"}},
        {"telnet://127.0.0.1:23", 2, {"unknown scheme telnet://", "rfc2217://HOST:PORT and tcp://HOST:PORT"}},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const ProcessResult r = Tool({"--device", c.port, "read"});
        // Every failure, the silent server included, must come back within 8 s, so none of them
        // hangs.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 8.0) << c.port;
        EXPECT_EQ(r.status, c.status) << c.port << ": " << r.err;
        for (const auto& w : c.err) EXPECT_NE(r.err.find(w), std::string::npos) << c.port << ": " << r.err;
    }
}

TEST_F(CliNetwork, TheDevicesSectionMapsAComPortToTheServerAndFindNeverScansIt) {
    char tmpl[] = "/tmp/tavrelo-net-XXXXXX";
    // mkdtemp fills the XXXXXX in place. The tool is copied into that directory so the tavrelo.ini
    // written beside it is the one whose [Devices] section it reports.
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    WriteFile((dir / "tavrelo.ini").string(), "[Devices]\nCOM2=" + server->Rfc2217() + "\n");
    const std::string tool = (dir / "tavrelo-cli").string();
    ProcessResult r = RunProgram({tool, "ports"});
    EXPECT_NE(r.out.find("COM2 = " + server->Rfc2217()), std::string::npos) << r.out;
    // --port 2 is COM2, which the [Devices] entry maps to the RFC 2217 accepter, so this read goes
    // through the network.
    r = RunProgram({tool, "--port", "2", "read", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The network is searched only where it is named.
    r = RunProgram({tool, "find"});
    // Without --device, find must not list the mapped network port.
    EXPECT_EQ(r.out.find(server->Rfc2217()), std::string::npos) << r.out;
    // A network port is never plugged in.
    const std::string profile = TempPath("watch-net.json");
    WriteFile(profile, R"({"format":"tavrelo-profile","version":1,"monitorTimeout":3})");
    // --watch on a network device is refused as a usage error, status 2.
    r = RunProgram({tool, "--device", server->Raw(), "apply", profile, "--watch"});
    EXPECT_EQ(r.status, 2);
    std::filesystem::remove_all(dir);
}
