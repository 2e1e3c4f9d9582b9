// The forms' layout, as one table that every front end builds from: each
// control's id, name, kind, parent, rectangle inside its parent and text.
// Rectangles are in pixels at 96 dots per inch. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrelo::ui {

// Every control of every form, by one id. The ids are stable numbers, so
// that a front end may use them as its controls' own ids (Win32 does).
enum class Control : int {
    None = 0,

    // The main window.
    GroupBox1 = 100,
    GroupBox2,
    RBMaster,
    RBSlave,
    LAddress,
    VEAddress,
    BProg1,
    GroupBox3,
    Label1,
    CBBaudRate,
    GroupBox4,
    RBNo,
    RBEven,
    RBOdd,
    RGStopBit,
    RGStopBit_0,
    RGStopBit_1,
    BProg2,
    BRead,
    Button1,
    GroupBox5,
    Label2,
    VEMonTimeout,
    BProg3,

    // Its menus.
    N1 = 200,
    COM11,
    COM21,
    COM31,
    COM41,
    NDevice,
    NService,
    NOptions,
    NConnect,
    NMonitor,

    // The check-options dialog.
    OptPanel1 = 300,
    OptPanel2,
    OptPanel3,
    OptPanel4,
    OptLabel1,
    OptLabel2,
    OptLabel3,
    OptLabel4,
    EPb,
    ECO2,
    EN2,
    ERoN,
    OptButton1,
    OptButton2,

    // The dial-up dialog.
    ConLabel1 = 400,
    Edit1,
    ConButton1,
    ConButton2,

    // The device dialog.
    DevLabel1 = 500,
    LBPorts,
    DevLabel2,
    EDevice,
    DevOk,
    DevCancel,
    DevFind,
    DevStatus,

    // The frame monitor.
    LBFrames = 600,
    MonClear,
    MonCopy,
    MonSave,
};

enum class ControlKind { GroupBox, RadioButton, Label, NumericField, Button, ComboBox, RadioGroup, Edit, Panel, List };

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct ControlEntry {
    Control id;
    const char* name;  // the control's name, unique within its form
    ControlKind kind;
    Control parent;    // None: the form's client area
    Rect rect;         // inside the parent
    const char* text;  // caption or initial text; "" for none
};

// A form: its name, caption and client size, and its controls in the order
// they are created (a parent before its children).
struct FormLayout {
    const char* name;
    const char* caption;
    int clientWidth, clientHeight;
    std::span<const ControlEntry> controls;
    std::span<const Control> tabOrder;  // the keyboard order
};

const FormLayout& MainWindowForm();
const FormLayout& OptionsForm();
const FormLayout& ConnectForm();
const FormLayout& DeviceForm();
const FormLayout& MonitorForm();

// The eleven items of CBBaudRate, "1200 бит/с" .. "115200 бит/с", from the
// register map's rates.
const std::vector<std::string>& BaudRateItems();

// The main window's menus: "Порт связи" with COM1..COM4, a separator and
// "Устройство…"; "Сервис" with the two dialogs and the frame monitor.
struct MenuEntry {
    Control id;
    const char* name;
    Control menu;      // N1 or NService
    const char* text;  // "" for a separator
    bool radio;        // one of the exclusive port items
};
std::span<const MenuEntry> MainMenu();
const char* MenuTitle(Control menu);

// A menu text with its mnemonic marker taken out, as the menu shows it:
// "&Порт связи" reads "Порт связи" (with the П underlined).
std::string WithoutMnemonic(const std::string& text);

// Where a window of `width` x `height` opens beside the window `main`, all
// in screen pixels: to its right where the work area has room, else below,
// else to its left; where no side has room, where it covers least of
// `main`, inside the work area.
Rect PlaceBeside(const Rect& main, int width, int height, const Rect& work);

// The layout entry of control `id` in `form`, or nullptr.
const ControlEntry* Find(const FormLayout& form, Control id);

// The control's rectangle in the form's client area: its own, offset by
// those of all its parents.
Rect ClientRect(const FormLayout& form, Control id);

// The ports COM1..COM4 by their menu items, and back (0 for none).
Control PortItem(std::uint32_t port);
std::uint32_t PortOfItem(Control item);

}  // namespace tavrelo::ui
