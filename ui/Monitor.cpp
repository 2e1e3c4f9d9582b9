/*
 * Keeps a bounded list of trace lines for a front end, and hooks itself into the RTU master's
 * frame and request traces while it is open. Open registers two plain callbacks, with the monitor
 * itself as their context. Each callback turns a trace into a text line timed from the moment of
 * opening and passes it to Add, which tells the view and trims the oldest lines. A file-wide
 * pointer marks the one monitor the traces reach, so opening one closes any other.
 */
#include "ui/Monitor.h"

#include <ctime>

#include "adapter/Commands.h"
// The frame trace is the RTU master's own; the monitor is its one reader.
#include "modbus/ModbusProcs.h"
#include "settings/TextFile.h"

namespace tavrelo::ui {

namespace {

// The one monitor the traces go to now, if any.
TFrameMonitor* gOpen = nullptr;

}  // namespace

// Closing here unhooks both traces, so they never call into a destroyed monitor.
TFrameMonitor::~TFrameMonitor() { Close(); }

void TFrameMonitor::Open() {
    if (gOpen && gOpen != this) gOpen->Close();
    gOpen = this;
    start_ = std::chrono::steady_clock::now();
    SetFrameTrace(
        [](void* ctx, FrameDirection d, const std::uint8_t* bytes, std::size_t n, std::chrono::steady_clock::time_point at) {
            auto* m = static_cast<TFrameMonitor*>(ctx);
            m->Add(FrameTraceLine(m->Ms(at), d, bytes, n));
        },
        this);
    SetRequestTrace(
        [](void* ctx, std::int32_t result, std::chrono::steady_clock::time_point at) {
            auto* m = static_cast<TFrameMonitor*>(ctx);
            m->Add(ResultTraceLine(m->Ms(at), adapter::ResultText(result)));
        },
        this);
}

void TFrameMonitor::Close() {
    // A monitor that is not the open one returns here, leaving the open monitor's traces in place.
    if (gOpen != this) return;
    SetFrameTrace(nullptr, nullptr);
    SetRequestTrace(nullptr, nullptr);
    gOpen = nullptr;
}

bool TFrameMonitor::IsOpen() const { return gOpen == this; }

void TFrameMonitor::Clear() {
    lines_.clear();
    if (view_) view_->Cleared();
}

std::string TFrameMonitor::Text(const char* lineEnd) const {
    std::string text;
    for (const auto& line : lines_) text += line + lineEnd;
    return text;
}

bool TFrameMonitor::SaveTo(const std::string& path, std::string& why) const {
    return SaveTextLines(path, {lines_.begin(), lines_.end()}, why);
}

std::string TFrameMonitor::SuggestedFileName() {
    const std::time_t now = std::time(nullptr);
    char name[64];
    // strftime returns 0 when the name does not fit the buffer, and the plain name is used then.
    if (std::strftime(name, sizeof name, "monitor-%Y%m%d-%H%M%S.txt", std::localtime(&now)) == 0) return "monitor.txt";
    return name;
}

double TFrameMonitor::Ms(std::chrono::steady_clock::time_point at) const {
    return std::chrono::duration<double, std::milli>(at - start_).count();
}

void TFrameMonitor::Add(std::string line) {
    lines_.push_back(std::move(line));
    if (view_) view_->Appended(lines_.back());
    // The view hears of the new line before the old ones go: at 10001 lines, extra is 1 and only
    // the first line is dropped.
    if (lines_.size() > kMaxLines) {
        const std::size_t extra = lines_.size() - kMaxLines;
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(extra));
        if (view_) view_->DroppedFront(extra);
    }
}

}  // namespace tavrelo::ui
