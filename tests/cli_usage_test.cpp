// The tool as a new user tries it: options on either side of the
// subcommand, words it does not know, a JSON outcome for everything, and a
// line that says what to try next; a table of command lines, each with its
// exit status and the words its output must hold.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/CliTest.h"
#include "tests/support/Process.h"

using namespace tavrelo::test;
using namespace tavrelo::test::cli;

namespace {

// `text` with each {NAME} of `names` put in.
std::string Filled(std::string text, const std::map<std::string, std::string>& names) {
    for (const auto& [name, value] : names)
        for (auto at = text.find("{" + name + "}"); at != std::string::npos; at = text.find("{" + name + "}", at))
            text.replace(at, name.size() + 2, value);
    return text;
}

}  // namespace

TEST(CliUsage, EachCommandLineGetsItsStatusAndItsWords) {
    Sim adapter({"--quiet"}), silent({"--quiet", "--silent"}), stubborn({"--quiet", "--ignore-writes"});
    // A copy of the tool beside an INI file whose COM2 stands for a device that is not there.
    char tmpl[] = "/tmp/tavrelo-usage-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::filesystem::copy_file(kBin + "/tavrelo-cli", dir / "tavrelo-cli");
    WriteFile((dir / "tavrelo.ini").string(), "[Devices]\nCOM2=/nonexistent/ttyUSB7\n");
    WriteFile((dir / "slave.json").string(), R"({"format":"tavrelo-profile","version":1,"mode":"slave","address":3})");
    const std::map<std::string, std::string> names = {
        {"A", adapter.device}, {"Q", silent.device}, {"I", stubborn.device}, {"M", "/nonexistent/ttyUSB9"},
        {"P", (dir / "slave.json").string()}, {"INI", (dir / "tavrelo.ini").string()}};

    struct Case {
        const char* line;  // the arguments, split at blanks
        int status;
        std::vector<const char*> out, err;  // words each must hold
    };
    const Case cases[] = {
        // Options before or after the subcommand; one device a --device.
        {"read --device {A}", 0, {"mode: master"}, {}},
        {"read --trace --device {A}", 0, {"mode: master"}, {"sent     00 03 F0 00"}},
        {"--json read --device {A}", 0, {R"("ok":true)", R"("mode":"master")"}, {}},
        {"apply --device {A} {P}", 0, {}, {}},
        {"--device {A} {Q} read", 2, {}, {R"("{Q}" was not expected)", "give it again for another port"}},
        // Words it does not know: named, with the ones it does.
        {"frobnicate", 2, {}, {R"(unknown subcommand "frobnicate")", "read, save, apply"}},
        {"--device {A} reed", 2, {}, {"did you mean read?"}},
        {"read --devcie {A}", 2, {}, {R"(unknown option "--devcie": did you mean --device?)"}},
        {"", 2, {}, {"a subcommand is needed"}},
        {"help", 0, {"Subcommands:", "find"}, {}},
        {"help apply", 0, {"tavrelo-cli apply", "--verify"}, {}},
        {"-V", 0, {"tavrelo-cli "}, {}},
        // A file the command line names is no usage error of its own.
        {"--device {A} apply /nonexistent/site.json", 2, {}, {"cannot open /nonexistent/site.json"}},
        // Every outcome as JSON, failures too, each line of the message a field.
        {"--device {M} read --json", 1, {R"("ok":false)", R"("error":"COM I/O Error")", R"("why":["cannot open {M})",
                                          "tavrelo-cli ports"}, {"COM I/O Error"}},
        {"--device {Q} read --json", 1, {R"("ok":false)", "power and its cable"}, {}},
        {"--device {Q} save {P}.out --json", 1, {R"([{"device":"{Q}")", R"("ok":false)"}, {}},
        {"--device {A} mode slave 5 --json", 0, {R"("ok":true)", R"("written":{"address":5,"mode":"slave"})"}, {}},
        {"--device {Q} uart 9600 none 1 --json", 1, {R"("ok":false)", R"("error":"COM I/O Error")"}, {}},
        {"--device {A} monitor 7 --json", 0, {R"("written":{"monitorTimeout":7})"}, {}},
        {"--device {I} apply {P} --verify --json", 1,
         {R"("differences":[{"found":"master","key":"mode","wanted":"slave"},{"found":1,"key":"address","wanted":3}])"},
         {"mode: wanted slave, found master"}},
        {"--device {M} find --json", 1, {R"("outcome":"cannot open")"}, {}},
        {"ports --json", 0, {"["}, {}},
        // Each failure names its device and what to try next.
        {"--device {M} read", 1, {}, {"cannot open {M}", "tavrelo-cli ports", "tavrelo-cli find"}},
        {"--device {Q} read", 1, {}, {"from {Q}", "the adapter's power and its cable"}},
        {"--port 2 read", 1, {}, {"COM2 stands for /nonexistent/ttyUSB7", "[Devices] section of {INI}", "--device"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {(dir / "tavrelo-cli").string()};
        std::istringstream words(Filled(c.line, names));
        for (std::string w; words >> w;) args.push_back(w);
        const ProcessResult r = RunProgram(args);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.out << r.err;
        for (const char* w : c.out) EXPECT_NE(r.out.find(Filled(w, names)), std::string::npos) << c.line << ": " << r.out;
        for (const char* w : c.err) EXPECT_NE(r.err.find(Filled(w, names)), std::string::npos) << c.line << ": " << r.err;
        if (c.status == 2 && std::string(c.line).find("/nonexistent/site.json") != std::string::npos) {
            EXPECT_EQ(r.err.find("help"), std::string::npos) << "a file error sends no one to the usage: " << r.err;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(CliUsage, TheTraceGoesToAFileWhenAsked) {
    Sim adapter({"--quiet"});
    const std::string trace = TempPath("trace.txt");
    std::filesystem::remove(trace);
    ProcessResult r = RunProgram({kBin + "/tavrelo-cli", "read", "--device", adapter.device, "--trace-file", trace});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the trace went to the file, not to standard error";
    const auto lines = Lines(ReadFile(trace));
    ASSERT_EQ(lines.size(), 12u);  // six requests and six replies
    EXPECT_NE(lines[0].find("sent     00 03 F0 00 00 01 B6 DB"), std::string::npos) << lines[0];
    // A file it cannot write is refused before anything is sent.
    r = RunProgram({kBin + "/tavrelo-cli", "--device", adapter.device, "--trace-file", "/nonexistent/trace.txt", "read"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--trace-file: cannot open /nonexistent/trace.txt"), std::string::npos) << r.err;
}
