/*
 * Implements the main window's rules over a view. The rules keep each control's checked and
 * enabled state in maps, push every change to the view, and route the view's reports through
 * Clicked, Selected and TextChanged to the named handlers. SetRadioChecked keeps each radio group
 * exclusive and reruns the master/slave rule, and SetStopBitIndex reruns the stop-bit rule.
 * FormShow must run first: it sets the first state, opens the INI file, applies its port and
 * device settings and opens the chosen port. The read and program buttons run adapter commands
 * through Recorded, which wraps each one in an optional log record, and they report failures
 * through ShowResult.
 */
#include "ui/Unit1.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "adapter/Commands.h"
#include "adapter/Record.h"
// Two platform services the window needs as they stand: the executable's
// path (where the INI file goes) and what each COMn stands for.
#include "platform/Process.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "settings/DeviceMap.h"
#include "settings/Locations.h"

namespace tavrelo::ui {

using namespace adapter;

namespace {

// The exclusive groups of radio buttons and menu items.
const std::vector<std::vector<Control>>& Groups() {
    // The groups are built once, on first use. GroupOf returns the first group holding a control,
    // or null for a control outside every group.
    static const std::vector<std::vector<Control>> groups = {
        {Control::RBMaster, Control::RBSlave},
        {Control::RBNo, Control::RBEven, Control::RBOdd},
        {Control::RGStopBit_0, Control::RGStopBit_1},
        {Control::COM11, Control::COM21, Control::COM31, Control::COM41},
    };
    return groups;
}

const std::vector<Control>* GroupOf(Control c) {
    for (const auto& g : Groups())
        if (std::find(g.begin(), g.end(), c) != g.end()) return &g;
    return nullptr;
}

}  // namespace

std::string DefaultIniPath() { return IniPathFor(SettingsFolder(), platform::ExecutablePath()); }

TForm1::TForm1(IForm1View& view, std::string iniPath)
    : view_(view), iniPath_(std::move(iniPath)), VEAddress(view.FieldView(Control::VEAddress)),
      VEMonTimeout(view.FieldView(Control::VEMonTimeout)) {
    // Limits first, then the change event, as the form loads them.
    VEAddress.SetUpLimit(kMaxSlaveAddress);
    VEAddress.SetLoLimit(0);
    VEMonTimeout.SetUpLimit(kMaxMonitorSeconds);
    VEMonTimeout.SetLoLimit(0);
    // Each limit call runs the field's change step, which calls OnChange only once it is set.
    // Installing the handlers last keeps RBMasterClick from running during construction.
    VEAddress.OnChange = [this] { RBMasterClick(); };
    VEMonTimeout.OnChange = [this] { VEMonTimeoutChange(); };
}

TForm1::~TForm1() = default;

bool TForm1::Checked(Control c) const {
    const auto it = checked_.find(c);
    // A control never set counts as unchecked.
    return it != checked_.end() && it->second;
}

bool TForm1::Enabled(Control c) const {
    const auto it = enabled_.find(c);
    // A control never set counts as enabled, so the first state needs no entries for the controls
    // that start enabled.
    return it == enabled_.end() || it->second;
}

// Any control other than VEAddress yields VEMonTimeout.
TValEdit& TForm1::Field(Control c) { return c == Control::VEAddress ? VEAddress : VEMonTimeout; }

void TForm1::SetEnabled(Control c, bool enabled) {
    enabled_[c] = enabled;
    // A numeric field goes through its TValEdit, whose own enabled flag takes part in its colour
    // rule.
    if (c == Control::VEAddress || c == Control::VEMonTimeout)
        Field(c).SetEnabled(enabled);
    else
        view_.SetEnabled(c, enabled);
}

void TForm1::SetRadioChecked(Control radio, bool checked) {
    // Nothing changes and no handler runs when the radio is already in the asked state.
    if (Checked(radio) == checked) return;
    if (checked) {
        if (const auto* group = GroupOf(radio))
            for (Control other : *group)
                if (other != radio && Checked(other)) {
                    checked_[other] = false;
                    view_.SetChecked(other, false);
                }
    }
    checked_[radio] = checked;
    view_.SetChecked(radio, checked);
    if (!checked) return;
    // Only the mode pair has a handler; the parity and port items run nothing when checked.
    if (radio == Control::RBMaster || radio == Control::RBSlave) RBMasterClick();
}

void TForm1::SetStopBitIndex(int index) {
    // An index of -1 unchecks both items. An index outside -1..1, or one equal to the current
    // index, is ignored, so the stop-bit rule runs only on a real change.
    if (index == stopBitIndex_ || index < -1 || index > 1) return;
    stopBitIndex_ = index;
    for (int i = 0; i < 2; ++i) {
        const Control item = i == 0 ? Control::RGStopBit_0 : Control::RGStopBit_1;
        checked_[item] = i == index;
        view_.SetChecked(item, i == index);
    }
    RGStopBitClick();
}

void TForm1::SetBaudRateIndex(int index) {
    // An index outside the rate list becomes -1, meaning no selection.
    baudRateIndex_ = index >= 0 && index < static_cast<int>(kRates.size()) ? index : -1;
    view_.SetItemIndex(Control::CBBaudRate, baudRateIndex_);
}

std::uint32_t TForm1::CheckedPort() const {
    // portNumber_ is filled in FormShow. Before that, or when no port item is checked, the answer
    // is port 1.
    for (const auto& [item, port] : portNumber_)
        if (Checked(item)) return port;
    return 1;
}

void TForm1::Clicked(Control c) {
    if (!Enabled(c)) return;  // a disabled control does not act
    switch (c) {
        case Control::RBMaster:
        case Control::RBSlave:
        case Control::RBNo:
        case Control::RBEven:
        case Control::RBOdd: SetRadioChecked(c, true); break;
        case Control::RGStopBit_0: SetStopBitIndex(0); break;
        case Control::RGStopBit_1: SetStopBitIndex(1); break;
        case Control::BRead: BReadClick(); break;
        case Control::BProg1: BProg1Click(); break;
        case Control::BProg2: BProg2Click(); break;
        case Control::BProg3: BProg3Click(); break;
        case Control::Button1: Button1Click(); break;
        case Control::COM11:
        case Control::COM21:
        case Control::COM31:
        case Control::COM41: COM11Click(c); break;
        case Control::NDevice: NDeviceClick(); break;
        case Control::NOptions:
        case Control::NConnect:
        // These three only open a front-end dialog; the rules keep no state for them.
        case Control::NMonitor: view_.OpenDialog(c); break;
        default: break;
    }
}

void TForm1::Selected(Control c, int index) {
    // The list has no handler of its own; Read and Program read it.
    if (c == Control::CBBaudRate) baudRateIndex_ = index >= 0 && index < static_cast<int>(kRates.size()) ? index : -1;
}

void TForm1::TextChanged(Control c) {
    if (c == Control::VEAddress || c == Control::VEMonTimeout) Field(c).TextChanged();
}

void TForm1::FormShow() {
    // The first state is rate index 5, master mode, no parity and one stop bit. Checking RBMaster
    // also runs the master/slave rule, so the address field starts disabled.
    SetBaudRateIndex(5);
    SetRadioChecked(Control::RBMaster, true);
    SetRadioChecked(Control::RBNo, true);
    SetStopBitIndex(0);
    for (std::uint32_t n = 1; n <= 4; ++n) portNumber_[PortItem(n)] = n;

    IniFile = std::make_unique<TIniFile>(iniPath_);

    const Rect desktop = view_.VirtualDesktop();
    const Rect frame = view_.FrameGeometry();
    int left = frame.left, top = frame.top;
    // A saved position beyond the virtual desktop's size would place the window out of sight. With
    // a desktop 1920 wide and a left edge of 2500, left becomes 0 and the window is moved.
    if (desktop.width < left) left = 0;
    if (desktop.height < top) top = 0;
    if (left != frame.left || top != frame.top) view_.MoveTo(left, top);

    std::int32_t n = IniFile->ReadInteger("Port", "COM", 1);
    // An INI value outside the four menu ports falls back to COM1.
    if (n < 1 || n > 4) n = 1;
    SetRadioChecked(PortItem(static_cast<std::uint32_t>(n)), true);

    // Where the ports lead on this system: the "Devices" section, if any,
    // and what a port behind a network serial server adds to its time-outs.
    ApplyDeviceSection(*IniFile);
    platform::SetNetworkAllowance(
        std::chrono::milliseconds(std::clamp(IniFile->ReadInteger("Port", "NetTimeout", 500), 0, 60000)));
    UpdatePortTips();
    CurrentPort = std::make_unique<TComPort>(static_cast<std::uint32_t>(n));
    SetupLink();
    // An INI file that cannot be read (one too large, a FIFO in its place)
    // gives the defaults; the user is told, as the tool tells it.
    if (const std::string note = IniProblemNote(*IniFile); !note.empty())
        view_.ShowMessage(MessageKind::Error, kAppTitle, note);
}

void TForm1::RBMasterClick() {
    const bool slave = Checked(Control::RBSlave);
    SetEnabled(Control::VEAddress, slave);
    SetEnabled(Control::LAddress, slave);
    view_.Repaint(Control::VEAddress);
    // In master mode the field is disabled, so Program counts regardless of the address; in slave
    // mode it needs a valid address.
    SetEnabled(Control::BProg1, VEAddress.IsValid() || !VEAddress.Enabled());
}

void TForm1::RGStopBitClick() {
    const bool one = stopBitIndex_ == 0;
    for (Control c : {Control::RBNo, Control::RBEven, Control::RBOdd}) SetEnabled(c, one);
    // With two stop bits the parity radios are disabled and No parity is forced, so BProg2 then
    // programs no parity.
    if (!Enabled(Control::RBNo)) SetRadioChecked(Control::RBNo, true);
    SetEnabled(Control::BProg2, true);
}

void TForm1::VEMonTimeoutChange() { SetEnabled(Control::BProg3, VEMonTimeout.IsValid()); }

void TForm1::UpdatePortTips() {
    // Each menu item's tip shows the device its COMn resolves to. It is refreshed after any change
    // of device.
    for (std::uint32_t n = 1; n <= 4; ++n) view_.SetTip(PortItem(n), platform::ResolveDevicePath(ComPortName(n)));
}

void TForm1::OpenPort(std::uint32_t port) {
    CurrentPort.reset();  // releases the device first
    CurrentPort = std::make_unique<TComPort>(port);
}

void TForm1::COM11Click(Control item) {
    CurrentPort.reset();
    SetRadioChecked(item, true);
    const auto it = portNumber_.find(item);
    // When the map has no entry for the item, the number comes from the item itself.
    const std::uint32_t n = it != portNumber_.end() ? it->second : PortOfItem(item);
    OpenPort(n);
    // A failed write is shown, but the link is set up all the same: a port
    // left at its opening settings would fail every command unexplained.
    std::optional<IniWriteError> failure;
    try {
        if (IniFile) IniFile->WriteInteger("Port", "COM", static_cast<std::int32_t>(n));
    } catch (const IniWriteError& e) {
        failure = e;
    }
    SetupLink();
    // The write error is rethrown only after SetupLink, for the front end's error handler to show.
    if (failure) throw *failure;
}

void TForm1::NDeviceClick() {
    const std::uint32_t n = CheckedPort();
    // The picker is offered the checked port and the device that port now resolves to.
    const std::optional<std::string> chosen = view_.PickDevice(n, platform::ResolveDevicePath(ComPortName(n)));
    if (!chosen) return;
    // Stored first: a choice that cannot be kept is not put in force.
    if (IniFile)
        AssignDevice(*IniFile, n, *chosen);
    else
        platform::SetDevicePathOverride(ComPortName(n), *chosen);
    UpdatePortTips();
    OpenPort(n);
    SetupLink();
}

void TForm1::Button1Click() { view_.Close(); }

void TForm1::Closing() {
    // A geometry that cannot be written is reported once; the window still
    // closes, or it could never be closed at all.
    try {
        FormClose();
    } catch (const std::exception& e) {
        ShowException(view_, e);
        // FormClose may throw before its own reset. Letting the file go here means no later call
        // writes to it again.
        IniFile.reset();
    }
}

void TForm1::FormClose() {
    if (IniFile) {
        const Rect g = view_.FrameGeometry();
        // These are four separate writes: one that throws leaves the rest unwritten, and Closing
        // handles the error.
        IniFile->WriteInteger("Position", "Left", g.left);
        IniFile->WriteInteger("Position", "Top", g.top);
        IniFile->WriteInteger("Position", "Width", g.width);
        IniFile->WriteInteger("Position", "Height", g.height);
    }
    IniFile.reset();
}

void TForm1::ShowResult(std::int32_t code) {
    // Zero is success and shows nothing.
    if (code == 0) return;
    // A link failure may have a cause the user can act on (a port that did
    // not open, and why; one held by another program): it goes on lines of
    // its own below.
    view_.ShowMessage(MessageKind::Error, "Error", DescribeFailure(code, CurrentPort.get()).Text());
}

std::string TForm1::LogPath() const {
    if (!IniFile) return {};
    const std::string file = IniFile->ReadString("Log", "File", "");
    if (file.empty()) return {};
    // A path of its own, or one beside the INI file.
    const bool absolute = file.front() == '/' || file.front() == '\\' || (file.size() > 1 && file[1] == ':');
    if (absolute) return file;
    const auto slash = iniPath_.find_last_of("/\\");
    return slash == std::string::npos ? file : iniPath_.substr(0, slash + 1) + file;
}

std::optional<std::int32_t> TForm1::Recorded(const char* name, const nlohmann::json& written,
                                             const std::function<std::int32_t(nlohmann::json& after)>& command) {
    const std::string log = LogPath();
    const std::string device = CurrentPort ? CurrentPort->DevicePath : std::string();
    // The device is looked up as a listed port only when there is a log to record it in.
    PortRecord record(log, name, device, log.empty() ? std::nullopt : ListedPort(device));
    std::string why;
    if (!record.Start(written, why)) {
        view_.ShowMessage(MessageKind::Error, kAppTitle, why);
        return std::nullopt;
    }
    nlohmann::json after;
    const std::int32_t result = command(after);
    // A failed end line is reported, yet the result is still returned so the caller can show it.
    if (!record.End(result, ResultText(result), nullptr, after, why)) view_.ShowMessage(MessageKind::Error, kAppTitle, why);
    return result;
}

void TForm1::BReadClick() {
    ReadOutcome r;
    // Recorded returns nothing when the record could not start. The read has not run then, and the
    // controls keep their state.
    if (!Recorded("read", nullptr, [&r](nlohmann::json& after) {
            r = ReadSettings();
            // Only a successful read's settings go into the record's end line.
            if (r.result == 0) after = SettingsJson(r.settings);
            return r.result;
        }))
        return;
    ShowResult(r.result);
    if (r.result != 0) return;
    const AdapterSettings& s = r.settings;
    // For a slave, this call only unchecks RBMaster, and the next checks RBSlave and runs the mode
    // rule. For a master, the next call finds RBSlave already unchecked and does nothing.
    SetRadioChecked(Control::RBMaster, s.master);
    SetRadioChecked(Control::RBSlave, !s.master);
    VEAddress.SetValue(static_cast<float>(s.address));
    SetBaudRateIndex(s.rateIndex);
    // Any stop-bit count other than 2 reads as one stop bit.
    SetStopBitIndex(s.stopBits == 2 ? 1 : 0);
    // With two stop bits, the stop-bit rule has already forced No parity, so the read parity is
    // not applied.
    if (stopBitIndex_ == 0) {
        // For Even parity, this call unchecks RBNo, the next checks RBEven, and the third finds
        // RBOdd already unchecked. A parity outside the three leaves all of them unchecked.
        SetRadioChecked(Control::RBNo, s.parity == Parity::None);
        SetRadioChecked(Control::RBEven, s.parity == Parity::Even);
        SetRadioChecked(Control::RBOdd, s.parity == Parity::Odd);
    }
    // Programming the UART counts only with a rate from the list and some parity checked.
    SetEnabled(Control::BProg2, baudRateIndex_ >= 0 && (Checked(Control::RBNo) || Checked(Control::RBEven) ||
                                                         Checked(Control::RBOdd)));
    VEMonTimeout.SetValue(static_cast<float>(s.monitorSeconds));
    VEMonTimeoutChange();
}

void TForm1::BProg1Click() {
    const bool master = Checked(Control::RBMaster);
    std::int64_t address = 0;
    // In master mode the address is sent as 0; otherwise it is the field's value, rounded half to
    // even.
    if (!master) address = RoundHalfEven(VEAddress.GetValue());
    if (const auto r = Recorded("mode", ModeJson(master, address), [&](nlohmann::json&) { return ProgramMode(master, address); }))
        ShowResult(*r);
}

void TForm1::BProg2Click() {
    // RBOdd is taken when neither No nor Even is checked.
    const Parity parity = Checked(Control::RBNo) ? Parity::None : Checked(Control::RBEven) ? Parity::Even : Parity::Odd;
    // Index 1 means two stop bits; 0 or -1 means one.
    const int stopBits = stopBitIndex_ == 1 ? 2 : 1;
    if (const auto r = Recorded("uart", UartJson(baudRateIndex_, stopBits, parity),
                                [&](nlohmann::json&) { return ProgramUart(baudRateIndex_, stopBits, parity); }))
        ShowResult(*r);
}

void TForm1::BProg3Click() {
    const std::int64_t seconds = RoundHalfEven(VEMonTimeout.GetValue());
    if (const auto r = Recorded("monitor", MonitorJson(seconds), [&](nlohmann::json&) { return ProgramMonitor(seconds); }))
        ShowResult(*r);
}

}  // namespace tavrelo::ui
