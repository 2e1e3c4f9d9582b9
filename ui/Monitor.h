// The frame monitor's model: while it is open it lists every frame sent and
// received, each with its time and the bytes in hex, and after each
// request's frames a line with that request's result text. While it is
// closed the trace hooks are off, so that it costs nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace tavrelo::ui {

// A front end's list of the monitor's lines. Its calls never report back.
class IMonitorView {
public:
    virtual ~IMonitorView() = default;
    virtual void Appended(const std::string& line) = 0;
    // The oldest `count` lines are gone.
    virtual void DroppedFront(std::size_t count) = 0;
    virtual void Cleared() = 0;
};

class TFrameMonitor {
public:
    static constexpr std::size_t kMaxLines = 10000;

    explicit TFrameMonitor(IMonitorView* view = nullptr) : view_(view) {}
    ~TFrameMonitor();
    TFrameMonitor(const TFrameMonitor&) = delete;
    TFrameMonitor& operator=(const TFrameMonitor&) = delete;

    // Starts listing: the frame and request traces are set to this monitor,
    // and times count from now. Another monitor that was open stops.
    void Open();
    // Stops listing and turns the traces off. The lines stay.
    void Close();
    bool IsOpen() const;

    // Forgets every line.
    void Clear();
    const std::deque<std::string>& Lines() const { return lines_; }
    // The lines as one text, each ended by `lineEnd`, for the clipboard.
    std::string Text(const char* lineEnd = "\n") const;
    // "Сохранить…": writes the lines to the file at `path`, with this
    // system's line ends, replacing it atomically. Returns false with the
    // reason ("Unable to write to <path>: ...") in `why`.
    bool SaveTo(const std::string& path, std::string& why) const;
    // The name the save dialog offers: "monitor-20261217-093001.txt".
    static std::string SuggestedFileName();

private:
    void Add(std::string line);
    double Ms(std::chrono::steady_clock::time_point at) const;

    IMonitorView* view_;
    std::deque<std::string> lines_;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace tavrelo::ui
