// One port's part of a run: the command on one port, on a thread of its
// own, with its trace and its record. The run over many ports and the
// station are built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "cli/Options.h"
#include "cli/Output.h"
#include "modbus/ModbusProcs.h"

namespace tavrelo::cli {

// One port of a run: its name as given, and the path it opens.
struct Target {
    std::string name;  // "COM2" for --port 2, or the device as given
    std::string path;
    bool byNumber = false;
    std::uint32_t number = 1;
};

// Where one port's frame trace goes. Over many ports at once each line
// names its device, and lines are written whole, one port's at a time.
struct TraceSink {
    std::ostream* err;
    std::chrono::steady_clock::time_point start;
    std::mutex* lines;
    std::string device;  // "" with one port
    std::string file;    // --trace-file: the lines are appended there instead
};

// A frame trace hook over a TraceSink: one line a frame, on the sink's
// stream, whole.
void PrintTrace(void* context, FrameDirection direction, const std::uint8_t* bytes, std::size_t n,
                std::chrono::steady_clock::time_point at);

// The command on one port, on the calling thread: opens the port (a port
// of this thread's own, so that many run at once), runs the requests,
// closes it, and writes what save read. `trace`, when given, sees its
// frames. With --log the record gets its start line before anything is
// sent (a port whose line cannot be written is not touched) and its end
// line, on the disk, before the outcome is told.
PortOutcome RunOnePort(const Options& o, const Target& t, TraceSink* trace);

}  // namespace tavrelo::cli
