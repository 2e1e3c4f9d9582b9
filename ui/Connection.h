// TFormConnect: the rules of the dial-up dialog, which dials a remote
// device's telephone number through a Hayes modem on CurrentPort and reports
// the modem's answer once the carrier is up.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "ui/Layout.h"
#include "ui/Messages.h"

namespace tavrelo::ui {

class IConnectView : public IMessageView {
public:
    // The number field Edit1 (UTF-8).
    virtual std::string NumberText() const = 0;
    virtual void SetNumberText(const std::string& text) = 0;
    // Timer1, once a second while started.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    // Closes the dialog with the OK or the Cancel result.
    virtual void CloseOk() = 0;
    virtual void CloseCancel() = 0;
};

// A text that is not a 32-bit integer.
class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const std::string& text) : std::runtime_error("'" + text + "' is not a valid integer value") {}
};

// The text as a 32-bit signed integer: leading blanks, one sign, and a "$",
// "x", "X" or "0x" prefix for hexadecimal; nothing after the digits. Throws
// ConvertError for anything else and for values outside the 32-bit range.
std::int32_t StrToInt(const std::string& text);

class TFormConnect {
public:
    explicit TFormConnect(IConnectView& view) : view_(view) {}
    TFormConnect(const TFormConnect&) = delete;
    TFormConnect& operator=(const TFormConnect&) = delete;

    // The creation handler: shows the number stored in slot 7, rounded
    // halves to even. Raises SettingsFileError for a file that cannot be read.
    void FormCreate();
    // "Подключиться": converts the number, stores it in slot 7, starts the
    // carrier poll and dials. Raises ConvertError for a text that is no
    // 32-bit integer and SettingsFileError when it cannot be stored; then
    // nothing is dialled. A dial that cannot go out stops the poll and shows
    // "COM I/O Error".
    void Button1Click();
    // "Отменить": stops the poll, so that a dial given up on never reports
    // later, and closes the dialog with the Cancel result.
    void Button2Click();
    // The carrier poll, once a second: when the carrier is up, collects what
    // the modem sent (at most 256 characters and 10 s), stops polling, shows
    // it and closes the dialog with the OK result.
    void Timer1Timer();
    // The user clicked a button.
    void Clicked(Control control);

    // Sets the port to 9600 8N1, raises DTR and RTS when that worked, and
    // sends "ATDP" + number + CR. Returns false when the command could not
    // go out: the port is not open, or a character could not be sent.
    bool DialNumber(const std::string& number);
    // Sends each byte of `text` with PutChar, stopping at the first that
    // fails. Returns whether all went out.
    bool SendString(const std::string& text);
    // Whether the port reports carrier detect.
    bool CarrierDetected();

    bool TimerEnabled() const { return timer_; }
    // Stops the poll (the dialog closes, the program ends).
    void StopTimer();

private:
    void StartTimer();

    IConnectView& view_;
    bool timer_ = false;
};

}  // namespace tavrelo::ui
