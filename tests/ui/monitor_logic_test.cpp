// The frame monitor's model: what a Read shows, the cap on its lines, and
// no trace while it is closed. The adapter is the simulator's logic behind
// the fake device, so that this runs anywhere.
#include <gtest/gtest.h>

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "sim/AdapterSimulator.h"
#include "tests/support/FakeSerialDevice.h"
#include "tests/support/GlobalState.h"
#include "ui/Layout.h"
#include "ui/Monitor.h"

using namespace tavrelo;

namespace {

// Mirrors every call the monitor makes on its view. The tests can then check that the view's copy
// and monitor.Lines() agree after appends, trims and clears.
struct RecordingView : ui::IMonitorView {
    std::vector<std::string> lines;
    int cleared = 0;
    void Appended(const std::string& line) override { lines.push_back(line); }
    // Erases the oldest count entries. After the cap test trims 200 lines, the mirror must still
    // match the monitor's list at both ends.
    void DroppedFront(std::size_t count) override { lines.erase(lines.begin(), lines.begin() + static_cast<long>(count)); }
    void Cleared() override {
        lines.clear();
        // Counts Clear notifications. The first test expects exactly one, after monitor.Clear().
        ++cleared;
    }
};

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        line->instantTimeouts = true;
        // The lambda reads adapter through this at every frame, not once. So replacing adapter
        // later in a test changes the answers without reopening the port.
        line->responder = [this](const std::vector<std::uint8_t>& frame) { return adapter->HandleFrame(frame); };
        CurrentPort = std::make_unique<TComPort>(1, test::OpenFake(line));
        SetupLink();
        // A very fast line: the silent intervals vanish, the frames stay.
        CurrentPort->Dcb.BaudRate = 0xFFFFFFFFu;
    }
    test::GlobalState state;
    std::shared_ptr<test::FakeLine> line = std::make_shared<test::FakeLine>();
    std::unique_ptr<sim::AdapterSimulator> adapter = std::make_unique<sim::AdapterSimulator>(sim::SimOptions{});
    RecordingView view;
    // Members are built in declaration order, so view exists before monitor takes its address.
    ui::TFrameMonitor monitor{&view};
};

}  // namespace

// The 18 lines come from 6 requests of 3 lines each: sent, received and result.
TEST_F(Monitor, AReadShowsItsTwelveFramesAndSixResults) {
    EXPECT_FALSE(TraceIsSet());
    monitor.Open();
    EXPECT_TRUE(TraceIsSet());
    ASSERT_EQ(adapter::ReadSettings().result, 0);
    ASSERT_EQ(view.lines.size(), 18u);
    for (std::size_t i = 0; i < 18; i += 3) {
        EXPECT_NE(view.lines[i].find("] sent     00 03 F0 "), std::string::npos) << view.lines[i];
        EXPECT_NE(view.lines[i + 1].find("] received 00 03 02 "), std::string::npos) << view.lines[i + 1];
        EXPECT_NE(view.lines[i + 2].find("] result   OK"), std::string::npos) << view.lines[i + 2];
        // Each line starts with a bracketed time ending in " ms] ", then the direction or result
        // word.
        EXPECT_EQ(view.lines[i].find("[ "), 0u) << view.lines[i];
        EXPECT_NE(view.lines[i].find(" ms] "), std::string::npos) << view.lines[i];
    }
    // The first request reads one register at F000 from address 0 with function 3, followed by two
    // CRC bytes. It is the same request ReadRegisters(0, data, 0xF000, 1) sends below.
    EXPECT_NE(view.lines[0].find("00 03 F0 00 00 01 B6 DB"), std::string::npos) << view.lines[0];
    EXPECT_EQ(monitor.Lines().size(), 18u);
    // Text() is each line plus one terminator byte, so 18 lines add 18 bytes to the summed
    // lengths.
    EXPECT_EQ(monitor.Text().size(), [&] {
        std::size_t n = 0;
        for (const auto& l : view.lines) n += l.size() + 1;
        return n;
    }());

    // A failing request shows its text.
    sim::SimOptions failing;
    // Register F000 answers with exception 2. The first request fails, so ReadSettings stops after
    // it and lists only 3 lines.
    failing.exceptions[0xF000] = 2;
    adapter = std::make_unique<sim::AdapterSimulator>(failing);
    // Only the mirror is cleared; the monitor keeps its 18 lines, which become 21 after this read.
    view.lines.clear();
    EXPECT_EQ(adapter::ReadSettings().result, 2);
    ASSERT_EQ(view.lines.size(), 3u);
    EXPECT_NE(view.lines[2].find("] result   Ex 02 ILLEGAL DATA ADDRESS"), std::string::npos) << view.lines[2];

    // Closed, it lists nothing and the traces are off.
    monitor.Close();
    EXPECT_FALSE(TraceIsSet());
    view.lines.clear();
    // The read runs while closed and must add nothing.
    adapter::ReadSettings();
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(monitor.Lines().size(), 21u);  // what it listed stays
    monitor.Clear();
    EXPECT_TRUE(monitor.Lines().empty());
    EXPECT_EQ(view.cleared, 1);
}

TEST_F(Monitor, KeepsTheLastTenThousandLines) {
    monitor.Open();
    std::uint8_t data[2];
    // 3400 reads of 3 lines give 10200 lines, so 200 of the oldest are dropped to stay at
    // kMaxLines.
    for (int i = 0; i < 3400; ++i) ReadRegisters(0, data, 0xF000, 1);  // three lines each
    EXPECT_EQ(monitor.Lines().size(), ui::TFrameMonitor::kMaxLines);
    EXPECT_EQ(view.lines.size(), ui::TFrameMonitor::kMaxLines);
    EXPECT_EQ(view.lines.back(), monitor.Lines().back());
    EXPECT_EQ(view.lines.front(), monitor.Lines().front());
}

TEST_F(Monitor, OnlyOneMonitorListsAtATime) {
    RecordingView otherView;
    ui::TFrameMonitor other(&otherView);
    monitor.Open();
    // Opening a second monitor closes the first; the trace follows the one opened last.
    other.Open();
    EXPECT_FALSE(monitor.IsOpen());
    EXPECT_TRUE(other.IsOpen());
    std::uint8_t data[2];
    ReadRegisters(0, data, 0xF000, 1);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(otherView.lines.size(), 3u);
    monitor.Close();  // not the open one: the traces stay with the other
    EXPECT_TRUE(TraceIsSet());
}

TEST(MonitorPlace, BesideTheMainWindowWhereTheWorkAreaHasRoom) {
    const ui::Rect work{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        ui::Rect main;
        int width, height;
        ui::Rect expected;
    };
    // Traces with a 1920x1040 work area. The first case fits right of the main window at
    // 100+482=582. In the second, 900+394 passes 1040, so top becomes 1040-394=646. In the third,
    // 1882+626 passes 1920, so the window goes below at 80+273=353, with left 1920-626=1294. In
    // the fourth, neither right nor below fits, so left is 1400-626=774.
    const Case cases[] = {
        {"to the right", {100, 80, 482, 273}, 626, 394, {582, 80, 626, 394}},
        {"to the right, kept inside the work area's height", {100, 900, 482, 273}, 626, 394, {582, 646, 626, 394}},
        {"below, at the right edge", {1400, 80, 482, 273}, 626, 394, {1294, 353, 626, 394}},
        {"to the left, at the bottom right", {1400, 760, 482, 273}, 626, 394, {774, 646, 626, 394}},
        {"where it covers least: a main window across the screen", {0, 0, 1920, 900}, 626, 394, {0, 646, 626, 394}},
    };
    for (const auto& c : cases) {
        const ui::Rect got = ui::PlaceBeside(c.main, c.width, c.height, work);
        EXPECT_EQ(got, c.expected) << c.what << ": " << got.left << "," << got.top;
        // Always inside the work area.
        EXPECT_GE(got.left, work.left) << c.what;
        EXPECT_GE(got.top, work.top) << c.what;
        EXPECT_LE(got.left + got.width, work.left + work.width) << c.what;
        EXPECT_LE(got.top + got.height, work.top + work.height) << c.what;
    }
}
