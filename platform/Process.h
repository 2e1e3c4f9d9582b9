// Facts about the running program that differ by operating system.
#pragma once

#include <string>
#include <vector>

namespace tavrelo::platform {

// The full path of the running executable, or an empty string when the
// system cannot tell.
std::string ExecutablePath();

// The value of the environment variable `name`, or "" when it is not set.
std::string EnvironmentValue(const std::string& name);

// The folder this system gives the user for a program's own settings: on
// Linux $XDG_CONFIG_HOME/<name in small letters> when that variable holds an
// absolute path, otherwise ~/.config/<name in small letters>; on Windows
// %APPDATA%\<name>. "" when the system cannot tell. Nothing is created.
std::string UserSettingsFolder(const std::string& name);

// This computer's name on the network ("bench-3"), or "" where the system
// cannot tell. Never fails.
std::string HostName();

// The system's text for one of its error numbers (errno, or a Win32 error
// code), without a trailing full stop or line end. Never fails.
std::string SystemErrorText(int native);

// A process that has a device open.
struct DeviceUser {
    int pid = 0;
    std::string name;  // its command name, as the system lists it
};

// The other processes that have the device at `path` open, as far as this
// user may see them (on Linux, from /proc/*/fd; a process whose descriptors
// are hidden from this user is left out). Empty where the system cannot
// tell. Never fails.
std::vector<DeviceUser> ProcessesUsingDevice(const std::string& path);

// What a user refused access to the device at `path` can do about it, as a
// line of text (on Linux, joining the group that owns the device), or an
// empty string where there is nothing to suggest.
std::string DeviceAccessHint(const std::string& path);

// Makes sure the standard descriptors 0, 1 and 2 are open, so that no
// device or file the program opens later takes the place of one and gets
// what is printed: a closed one is opened on the null device. Returns which
// were closed (bit 0 input, bit 1 output, bit 2 error); 0 on Windows, where
// handles are never reused that way.
int GuardStandardStreams();

// Makes std::cout and std::cerr, which the program fills with UTF-8, show
// the right characters on a console: a Windows console is written in
// UTF-16, whatever its code page. A pipe or a file gets the UTF-8 bytes as
// they are; elsewhere there is nothing to do.
void UseUtf8Console();

// Makes a write to a pipe whose reader has gone fail with an error rather
// than end the program (SIGPIPE), so that the program finishes what it is
// doing and can say so. Nothing to do on Windows.
void IgnoreBrokenPipe();

// Makes SIGINT and SIGTERM (on Windows, Ctrl+C and Ctrl+Break) set a flag
// instead of ending the process, so that the program can finish what is on
// the line and close its port first. A blocking wait that the signal
// interrupts goes on to its own deadline.
void CatchStopSignals();

// The signal number that asked the program to stop (SIGINT 2, SIGTERM 15),
// or 0 when none has come.
int StopSignal();

// How many stop signals have come so far.
int StopSignalCount();

// While one lives, a stop signal also cuts short the blocking device write
// the thread that made it is in. On Windows a synchronous call never sees
// the signal, so the console handler cancels the call; on POSIX the write's
// own wait watches for the signal, and this does nothing.
class StopCutsThisCall {
public:
    StopCutsThisCall();
    ~StopCutsThisCall();
    StopCutsThisCall(const StopCutsThisCall&) = delete;
    StopCutsThisCall& operator=(const StopCutsThisCall&) = delete;

private:
    void* thread_ = nullptr;
};

}  // namespace tavrelo::platform
