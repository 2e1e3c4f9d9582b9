/*
 * Holds every form as constant tables of control entries and tab orders, which the accessor
 * functions return, and the geometry helpers that read those tables. ClientRect walks a control's
 * parent chain through Find. PlaceBeside chooses where a dialog opens next to the main window. The
 * menu and port helpers map between COM1..COM4 and their menu items. The tables are arrays in an
 * anonymous namespace, so the spans inside each returned FormLayout point at storage that lasts
 * for the whole program.
 */
#include "ui/Layout.h"

#include <algorithm>
#include <array>

#include "adapter/RegisterMap.h"

namespace tavrelo::ui {

namespace {

using K = ControlKind;
using C = Control;

// Entries are in creation order, each parent before its children, and no entry's id is None. Find
// on a None parent therefore returns nullptr and ends ClientRect's walk.
constexpr ControlEntry kMainControls[] = {
    {C::GroupBox1, "GroupBox1", K::GroupBox, C::None, {2, 0, 469, 225}, ""},
    {C::GroupBox2, "GroupBox2", K::GroupBox, C::GroupBox1, {2, 10, 145, 119}, "Настройка Master/Slave"},
    {C::RBMaster, "RBMaster", K::RadioButton, C::GroupBox2, {18, 18, 105, 17}, "Master"},
    {C::RBSlave, "RBSlave", K::RadioButton, C::GroupBox2, {18, 38, 95, 17}, "Slave"},
    {C::LAddress, "LAddress", K::Label, C::GroupBox2, {22, 60, 34, 13}, "Адрес:"},
    {C::VEAddress, "VEAddress", K::NumericField, C::GroupBox2, {70, 56, 49, 21}, ""},
    {C::BProg1, "BProg1", K::Button, C::GroupBox2, {17, 84, 115, 25}, "Программировать"},
    {C::GroupBox3, "GroupBox3", K::GroupBox, C::GroupBox1, {150, 10, 167, 209}, "Настройка UART"},
    {C::Label1, "Label1", K::Label, C::GroupBox3, {10, 24, 51, 13}, "Скорость:"},
    {C::CBBaudRate, "CBBaudRate", K::ComboBox, C::GroupBox3, {68, 20, 91, 21}, ""},
    {C::GroupBox4, "GroupBox4", K::GroupBox, C::GroupBox3, {12, 48, 145, 77}, "Бит четности"},
    {C::RBNo, "RBNo", K::RadioButton, C::GroupBox4, {12, 16, 47, 17}, "Нет"},
    {C::RBEven, "RBEven", K::RadioButton, C::GroupBox4, {12, 34, 47, 17}, "Even"},
    {C::RBOdd, "RBOdd", K::RadioButton, C::GroupBox4, {12, 54, 47, 17}, "Odd"},
    {C::RGStopBit, "RGStopBit", K::RadioGroup, C::GroupBox3, {12, 126, 143, 43}, "Количество стоп битов"},
    // A radio group lays its items out in equal columns below its caption:
    // 8 px in, 16 px down, 4 px clear of the bottom, 4 px between columns.
    {C::RGStopBit_0, "RGStopBit_0", K::RadioButton, C::RGStopBit, {8, 16, 63, 23}, "1 Бит"},
    {C::RGStopBit_1, "RGStopBit_1", K::RadioButton, C::RGStopBit, {75, 16, 63, 23}, "2 Бита"},
    {C::BProg2, "BProg2", K::Button, C::GroupBox3, {25, 174, 117, 25}, "Программировать"},
    {C::BRead, "BRead", K::Button, C::GroupBox1, {20, 146, 103, 25}, "Прочитать"},
    {C::Button1, "Button1", K::Button, C::GroupBox1, {20, 180, 103, 25}, "Выход"},
    {C::GroupBox5, "GroupBox5", K::GroupBox, C::GroupBox1, {322, 10, 139, 117}, "Монитор"},
    {C::Label2, "Label2", K::Label, C::GroupBox5, {8, 24, 58, 13}, "Таймаут, с:"},
    {C::VEMonTimeout, "VEMonTimeout", K::NumericField, C::GroupBox5, {10, 44, 63, 21}, ""},
    {C::BProg3, "BProg3", K::Button, C::GroupBox5, {10, 74, 117, 25}, "Программировать"},
};

// Group by group, as the form stores it.
constexpr Control kMainTabOrder[] = {C::VEAddress, C::RBMaster, C::RBSlave, C::BProg1, C::CBBaudRate, C::BProg2,
                                     C::RBEven, C::RBNo, C::RBOdd, C::RGStopBit_0, C::RGStopBit_1, C::BRead,
                                     C::Button1, C::VEMonTimeout, C::BProg3};

// The panels step down by 28 px (28, 56, 84, 112) with the label and field at the same place
// inside each one, so the four rows line up.
constexpr ControlEntry kOptionsControls[] = {
    {C::OptPanel1, "Panel1", K::Panel, C::None, {12, 28, 401, 27}, ""},
    {C::OptLabel1, "Label1", K::Label, C::OptPanel1, {8, 6, 268, 15}, "Барометрическое давление, мм.рт.ст."},
    {C::EPb, "EPb", K::NumericField, C::OptPanel1, {277, 3, 121, 21}, ""},
    {C::OptPanel2, "Panel2", K::Panel, C::None, {12, 56, 401, 27}, ""},
    {C::OptLabel2, "Label2", K::Label, C::OptPanel2, {8, 6, 268, 15}, "Молярная доля CO2, мол %"},
    {C::ECO2, "ECO2", K::NumericField, C::OptPanel2, {277, 3, 121, 21}, ""},
    {C::OptPanel3, "Panel3", K::Panel, C::None, {12, 84, 401, 27}, ""},
    {C::OptLabel3, "Label3", K::Label, C::OptPanel3, {8, 6, 268, 15}, "Молярная доля N2, мол %"},
    {C::EN2, "EN2", K::NumericField, C::OptPanel3, {277, 3, 121, 21}, ""},
    {C::OptPanel4, "Panel4", K::Panel, C::None, {12, 112, 401, 27}, ""},
    {C::OptLabel4, "Label4", K::Label, C::OptPanel4, {8, 6, 268, 15}, "Плотность природного газа при с.у., кг/м.куб"},
    {C::ERoN, "ERoN", K::NumericField, C::OptPanel4, {277, 3, 121, 21}, ""},
    {C::OptButton1, "Button1", K::Button, C::None, {12, 152, 249, 25}, "Установить по умолчанию"},
    {C::OptButton2, "Button2", K::Button, C::None, {264, 152, 149, 25}, "OK"},
};
// Lists only the fields and buttons; panels and labels take no focus.
constexpr Control kOptionsTabOrder[] = {C::EPb, C::ECO2, C::EN2, C::ERoN, C::OptButton1, C::OptButton2};

constexpr ControlEntry kConnectControls[] = {
    {C::ConLabel1, "Label1", K::Label, C::None, {18, 12, 134, 13}, "Телефонный номер прибора"},
    {C::Edit1, "Edit1", K::Edit, C::None, {16, 30, 207, 21}, ""},
    {C::ConButton1, "Button1", K::Button, C::None, {16, 68, 101, 25}, "Подключиться"},
    {C::ConButton2, "Button2", K::Button, C::None, {126, 68, 97, 25}, "Отменить"},
};
constexpr Control kConnectTabOrder[] = {C::Edit1, C::ConButton1, C::ConButton2};

// The status label starts at 150 = 12 + 130 + 8, just right of the find button, with a
// centred-looking top of 172 against the button's 166.
constexpr ControlEntry kDeviceControls[] = {
    {C::DevLabel1, "Label1", K::Label, C::None, {12, 10, 396, 16}, "Последовательные порты компьютера:"},
    {C::LBPorts, "LBPorts", K::List, C::None, {12, 30, 396, 130}, ""},
    {C::DevFind, "BFind", K::Button, C::None, {12, 166, 130, 25}, "Найти адаптер"},
    {C::DevStatus, "LStatus", K::Label, C::None, {150, 172, 258, 16}, ""},
    {C::DevLabel2, "Label2", K::Label, C::None, {12, 202, 396, 16}, "Устройство:"},
    {C::EDevice, "EDevice", K::Edit, C::None, {12, 220, 396, 21}, ""},
    {C::DevOk, "BOk", K::Button, C::None, {228, 252, 87, 25}, "OK"},
    {C::DevCancel, "BCancel", K::Button, C::None, {321, 252, 87, 25}, "Отмена"},
};
constexpr Control kDeviceTabOrder[] = {C::LBPorts, C::DevFind, C::EDevice, C::DevOk, C::DevCancel};

constexpr ControlEntry kMonitorControls[] = {
    {C::LBFrames, "LBFrames", K::List, C::None, {8, 8, 604, 316}, ""},
    {C::MonClear, "BClear", K::Button, C::None, {8, 332, 100, 25}, "Очистить"},
    {C::MonCopy, "BCopy", K::Button, C::None, {116, 332, 100, 25}, "Копировать"},
    {C::MonSave, "BSave", K::Button, C::None, {224, 332, 100, 25}, "Сохранить…"},
};
constexpr Control kMonitorTabOrder[] = {C::LBFrames, C::MonClear, C::MonCopy, C::MonSave};

// The entry with id None and empty text is the separator in the port menu. Only the four COM items
// are radio, so they form the one exclusive group.
constexpr MenuEntry kMenu[] = {
    {C::COM11, "COM11", C::N1, "COM&1", true},
    {C::COM21, "COM21", C::N1, "COM&2", true},
    {C::COM31, "COM31", C::N1, "COM&3", true},
    {C::COM41, "COM41", C::N1, "COM&4", true},
    {C::None, "", C::N1, "", false},
    {C::NDevice, "NDevice", C::N1, "&Устройство…", false},
    {C::NOptions, "NOptions", C::NService, "&Опции проверки…", false},
    {C::NConnect, "NConnect", C::NService, "&Набор номера…", false},
    {C::NMonitor, "NMonitor", C::NService, "&Монитор обмена…", false},
};

const FormLayout kMainForm{"Form1", "Tavrelo - Настройка адаптера ВЛК 62", 476, 227, kMainControls, kMainTabOrder};
const FormLayout kOptionsForm{"FOptions", "Опции проверки", 433, 221, kOptionsControls, kOptionsTabOrder};
const FormLayout kConnectForm{"FormConnect", "Набор номера", 239, 114, kConnectControls, kConnectTabOrder};
const FormLayout kDeviceForm{"FormDevice", "Устройство для COM%1", 420, 290, kDeviceControls, kDeviceTabOrder};
const FormLayout kMonitorForm{"FormMonitor", "Монитор обмена", 620, 365, kMonitorControls, kMonitorTabOrder};

// Index port - 1 holds the item of COM<port>; PortItem and PortOfItem both read it this way.
constexpr std::array<Control, 4> kPortItems = {C::COM11, C::COM21, C::COM31, C::COM41};

}  // namespace

const FormLayout& MainWindowForm() { return kMainForm; }
const FormLayout& OptionsForm() { return kOptionsForm; }
const FormLayout& ConnectForm() { return kConnectForm; }
const FormLayout& DeviceForm() { return kDeviceForm; }
const FormLayout& MonitorForm() { return kMonitorForm; }

const std::vector<std::string>& BaudRateItems() {
    // Built on the first call and kept, with one item per rate in adapter::kRates, in its order.
    static const std::vector<std::string> items = [] {
        std::vector<std::string> list;
        for (std::uint32_t rate : adapter::kRates) list.push_back(adapter::RateText(rate));
        return list;
    }();
    return items;
}

std::span<const MenuEntry> MainMenu() { return kMenu; }

// Any control other than the two menus gets "".
const char* MenuTitle(Control menu) { return menu == C::N1 ? "&Порт связи" : menu == C::NService ? "&Сервис" : ""; }

std::string WithoutMnemonic(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "&" followed by any character is dropped and that character kept: "COM&1" gives "COM1"
        // and "a&&b" gives "a&b". A "&" at the very end stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;  // "&&" stands for one "&"
        out += text[i];
    }
    return out;
}

Rect PlaceBeside(const Rect& main, int width, int height, const Rect& work) {
    const int workRight = work.left + work.width, workBottom = work.top + work.height;
    // When hi < lo (the window is larger than the work area), the lower bound wins, so the window
    // is pinned to the work area's top or left edge.
    auto clamp = [](int v, int lo, int hi) { return hi < lo ? lo : v < lo ? lo : v > hi ? hi : v; };
    // top and left keep the window inside the work area along the other axis while it sits to the
    // side or below.
    const int top = clamp(main.top, work.top, workBottom - height);
    const int left = clamp(main.left, work.left, workRight - width);
    const Rect right{main.left + main.width, top, width, height};
    const Rect below{left, main.top + main.height, width, height};
    const Rect leftSide{main.left - width, top, width, height};
    // Example: main {100, 100, 476, 227}, window 239 x 114, work {0, 0, 1920, 1080}. top = 100 and
    // right.left = 576, and 576 + 239 = 815 ≤ 1920, so the window opens at {576, 100, 239, 114}.
    if (right.left + width <= workRight && height <= work.height) return right;
    if (below.top + height <= workBottom && width <= work.width) return below;
    if (leftSide.left >= work.left && height <= work.height) return leftSide;
    // No side has room: where the window covers least of the main one,
    // inside the work area.
    auto overlap = [&](const Rect& r) {
        const int w = std::min(r.left + r.width, main.left + main.width) - std::max(r.left, main.left);
        const int h = std::min(r.top + r.height, main.top + main.height) - std::max(r.top, main.top);
        // Width times height is taken as long long so that large rectangles cannot overflow int;
        // rectangles that do not meet count 0.
        return w > 0 && h > 0 ? static_cast<long long>(w) * h : 0LL;
    };
    // x1 and y1 are the last positions that keep the window inside; for a window larger than the
    // work area they fall back to its left or top edge.
    const int x0 = work.left, x1 = std::max(work.left, workRight - width);
    const int y0 = work.top, y1 = std::max(work.top, workBottom - height);
    // The order is the tie-break: right, below, left, above, then the four corners of the work
    // area.
    const Rect candidates[] = {
        {clamp(right.left, x0, x1), top, width, height},       {left, clamp(below.top, y0, y1), width, height},
        {clamp(leftSide.left, x0, x1), top, width, height},    {left, clamp(main.top - height, y0, y1), width, height},
        {x0, y0, width, height}, {x1, y0, width, height},      {x0, y1, width, height}, {x1, y1, width, height},
    };
    Rect best = candidates[0];
    for (const Rect& c : candidates)
        if (overlap(c) < overlap(best)) best = c;
    return best;
}

const ControlEntry* Find(const FormLayout& form, Control id) {
    for (const auto& c : form.controls)
        if (c.id == id) return &c;
    return nullptr;
}

Rect ClientRect(const FormLayout& form, Control id) {
    const ControlEntry* entry = Find(form, id);
    // An unknown id gives an empty Rect.
    if (!entry) return {};
    Rect r = entry->rect;
    // Parents come before their children and never loop; a form's depth is
    // a handful, so the walk ends.
    for (const ControlEntry* p = Find(form, entry->parent); p; p = Find(form, p->parent)) {
        // Example: RGStopBit_0 at {8, 16} inside RGStopBit {12, 126}, GroupBox3 {150, 10} and
        // GroupBox1 {2, 0} lands at left 172, top 152. Width and height stay the control's own.
        r.left += p->rect.left;
        r.top += p->rect.top;
    }
    return r;
}

// Ports outside 1..4, 0 among them, give None.
Control PortItem(std::uint32_t port) { return port >= 1 && port <= 4 ? kPortItems[port - 1] : C::None; }

std::uint32_t PortOfItem(Control item) {
    for (std::uint32_t i = 0; i < kPortItems.size(); ++i)
        if (kPortItems[i] == item) return i + 1;
    // 0 for any control that is not one of the four port items, None included.
    return 0;
}

}  // namespace tavrelo::ui
