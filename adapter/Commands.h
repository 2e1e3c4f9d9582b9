// The configuration commands: fixed sequences of single-register requests to
// unit 0 over CurrentPort, and the texts of their result codes. The window
// and the command-line tool map their controls and arguments to these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/RegisterMap.h"
#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"

namespace tavrelo::adapter {

// The link's result codes, which the commands return (see modbus/).
using tavrelo::kResultCrcError;
using tavrelo::kResultIllegalParameter;
using tavrelo::kResultInvalidResponse;
using tavrelo::kResultLineBusy;
using tavrelo::kResultMismatch;
using tavrelo::kResultOk;
using tavrelo::kResultShortResponse;

// A command that was asked to stop between two requests (see SetStopCheck).
inline constexpr std::int32_t kResultStopped = -8;

// Asked before each request of a command. When it answers true, the command
// sends nothing more and returns kResultStopped; the request before has been
// answered or has timed out by then, so no reply is left on its way. The
// command-line tool stops this way on SIGINT or SIGTERM. Null: never stop.
using StopCheck = bool (*)();
void SetStopCheck(StopCheck check);

struct ReadOutcome {
    std::int32_t result = 0;     // 0, or the first non-zero request result
    RegisterValues values;       // valid only when result is 0
    AdapterSettings settings;    // decoded from values; valid only when result is 0
};

// Reads the six registers in order, stopping at the first failure; nothing
// is decoded then.
ReadOutcome ReadSettings();

// Writes the mode register, and in slave mode then the address register
// (low byte of `address`), the second only after the first succeeded.
// Returns the first non-zero result, or 0.
std::int32_t ProgramMode(bool master, std::int64_t address);

// Writes the rate code, the frame format and the character timer, in that
// order, stopping at the first failure. A rate index outside the list sends
// nothing and gives -1 (Illegal Parameter).
std::int32_t ProgramUart(int rateIndex, int stopBits, Parity parity);

// Writes the monitor time-out in ticks for whole seconds.
std::int32_t ProgramMonitor(std::int64_t seconds);

// The text shown for a result code: "Ex 02 ILLEGAL DATA ADDRESS",
// "COM I/O Error", "Invalid Response", "Line Busy", ..., or
// "N Unknown Error Code".
std::string ResultText(std::int32_t code);

// What the user is told of a command that failed, the same in both windows
// and the tool: first the result's text, then why, where that is known (the
// port did not open and the system's reason, who holds it, which group may
// use it), then what to try next, where there is something to try.
struct FailureMessage {
    std::string result;
    std::vector<std::string> why;
    std::vector<std::string> next;

    // Every line, in that order.
    std::vector<std::string> Lines() const;
    // The lines as one text, one a line.
    std::string Text() const;
};

// Who is told: a front end says what to try next in its own terms.
enum class Audience { Window, Tool };

// The message for result `code` of a command on `port` (null: no port).
// Why the port failed is told for link failures only (negative codes).
// The window adds where to find the adapter when the port did not open or
// nothing answered: "Порт связи → Устройство… → Найти адаптер". The tool
// names the device of every failure, and says what to try next where
// there is something: the port list for a device that is not there, the
// power and cable for a silent adapter.
FailureMessage DescribeFailure(std::int32_t code, const TComPort* port, Audience audience = Audience::Window);

// The window's way to the adapter search.
inline constexpr const char* kFindAdapterHint = "Порт связи → Устройство… → Найти адаптер";

}  // namespace tavrelo::adapter
