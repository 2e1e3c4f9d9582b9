// TForm1: the rules of the program's main window, without a toolkit. The
// window's controls live in a front end, which shows what these rules set
// and reports what the user did; the rules decide everything else.
//
// The rules keep every control's state themselves: which radio button and
// menu item is checked, what is enabled, which item is selected. A change
// made in code runs the same handlers as a click: checking a radio button
// that was not checked unchecks the others of its group and runs its click
// handler (checking one that is checked, or unchecking one, runs nothing);
// changing RGStopBit's index runs its click handler when the index changes;
// SetValue on a numeric field runs its change handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "settings/IniFile.h"
#include "ui/Layout.h"
#include "ui/Messages.h"
#include "ui/ValEdit.h"

namespace tavrelo::ui {

// The main window as a front end shows it. Its setters never report back.
class IForm1View : public IMessageView {
public:
    // Shows a radio button, radio-group item or menu item checked or not.
    virtual void SetChecked(Control control, bool checked) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    // Selects item `index` of CBBaudRate (-1: none).
    virtual void SetItemIndex(Control control, int index) = 0;
    // The text shown when the pointer rests on a menu item.
    virtual void SetTip(Control control, const std::string& text) = 0;
    // Repaints a control at once.
    virtual void Repaint(Control control) = 0;
    // The edit control of a numeric field (VEAddress, VEMonTimeout).
    virtual IValEditView& FieldView(Control control) = 0;

    // The window's outer rectangle on the screen, and the size of the
    // virtual desktop (all monitors together).
    virtual Rect FrameGeometry() const = 0;
    virtual Rect VirtualDesktop() const = 0;
    virtual void MoveTo(int left, int top) = 0;
    // Closes the window, which ends the program.
    virtual void Close() = 0;
    // Opens what "Сервис" offers (NOptions, NConnect, NMonitor).
    virtual void OpenDialog(Control which) = 0;
    // Lets the user pick the device port `port` stands for; returns it, or
    // nullopt when the user cancelled.
    virtual std::optional<std::string> PickDevice(std::uint32_t port, const std::string& current) = 0;
};

class TForm1 {
public:
    // The window's rules over `view`, with the INI file at `iniPath`. The
    // numeric fields get their limits; nothing else happens until FormShow.
    TForm1(IForm1View& view, std::string iniPath);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // What the user did, as the front end reports it. A click on a radio
    // button, a radio-group item, a button or a menu item; a choice in
    // CBBaudRate; a change of a numeric field's text. The handlers they run
    // may raise (a value that cannot become an integer, an INI file that
    // cannot be written); the front end's error handler shows that.
    void Clicked(Control control);
    void Selected(Control control, int index);
    void TextChanged(Control control);
    // The window is about to close: FormClose, with any error it raises
    // shown here, since the window must close regardless. Never raises.
    void Closing();

    // The handlers, by the names the form gives them.
    // Sets the controls' first state, opens the INI file and the port it names.
    void FormShow();
    // Writes the window's geometry to the INI file and lets it go.
    void FormClose();
    // The master/slave rule: the address field counts in slave mode only.
    void RBMasterClick();
    // The stop-bit rule: two stop bits take no parity.
    void RGStopBitClick();
    // The monitor's Program button counts only with a valid time-out.
    void VEMonTimeoutChange();
    // A port chosen from the menu: reopens the port and remembers the choice.
    void COM11Click(Control item);
    // "Устройство…": picks the device the checked port stands for.
    void NDeviceClick();
    // "Выход": closes the window.
    void Button1Click();
    // "Прочитать": reads the adapter's settings into the controls.
    void BReadClick();
    // The first "Программировать": programs master or slave mode and the address.
    void BProg1Click();
    // The second: programs the UART settings (rate, parity, stop bits).
    void BProg2Click();
    // The third: programs the monitor time-out.
    void BProg3Click();
    // Shows the text of a non-zero result code in the "Error" box; a link
    // failure adds why the port did not open, and who holds it.
    void ShowResult(std::int32_t code);

    // Changes made in code, with the same rules as a click.
    void SetRadioChecked(Control radio, bool checked);
    void SetStopBitIndex(int index);
    void SetBaudRateIndex(int index);

    // The state the rules keep.
    bool Checked(Control control) const;
    bool Enabled(Control control) const;
    int BaudRateIndex() const { return baudRateIndex_; }
    int StopBitIndex() const { return stopBitIndex_; }
    TValEdit& Field(Control control);
    // The port the checked menu item stands for (1 when none is checked).
    std::uint32_t CheckedPort() const;
    const std::string& IniPath() const { return iniPath_; }

    // The record the INI file's [Log] File= names (a path relative to the
    // INI file's folder), or "" when it names none: then nothing is recorded.
    std::string LogPath() const;

private:
    void SetEnabled(Control control, bool enabled);
    void OpenPort(std::uint32_t port);
    void UpdatePortTips();
    // Runs `command` on the port, on the record when there is one: its
    // start line first (a command that cannot be recorded is not run, and
    // the user is told), its end line with what `command` puts in `after`.
    // Returns the command's result, or nothing when it did not run.
    std::optional<std::int32_t> Recorded(const char* name, const nlohmann::json& written,
                                         const std::function<std::int32_t(nlohmann::json& after)>& command);

    IForm1View& view_;
    std::string iniPath_;
    std::unique_ptr<TIniFile> IniFile;
    TValEdit VEAddress;
    TValEdit VEMonTimeout;
    std::map<Control, bool> checked_;
    std::map<Control, bool> enabled_;
    std::map<Control, std::uint32_t> portNumber_;
    int baudRateIndex_ = -1;
    int stopBitIndex_ = -1;
};

// The default INI file of the window: in the settings folder (beside the
// program, or the user's own for an installed one), named as the executable
// with the extension replaced by ".ini".
std::string DefaultIniPath();

}  // namespace tavrelo::ui
