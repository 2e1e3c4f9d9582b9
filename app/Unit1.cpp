/*
 * Builds the main window and runs its events. The constructor lays out every control at fixed
 * coordinates and wires its handlers. The first show sets the defaults, reads the INI file for the
 * port number and device paths, and opens CurrentPort. Each Read or Program button turns the
 * controls into a call, and ShowResult reports that call's result code. Port menu items carry
 * their port number 1..4 as data; IniFile lives from the first show until FormClose writes the
 * geometry and drops it.
 */
#include "app/Unit1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <optional>

#include "adapter/Commands.h"
#include "app/Application.h"
#include "app/Messages.h"
#include "dialogs/DeviceDialog.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "settings/DeviceMap.h"
#include "settings/Locations.h"

namespace tavrelo {

using namespace adapter;

namespace {

// Gives the widget its object name and its geometry in parent coordinates. It returns the same
// pointer, so each control is created, placed and stored in one statement.
template <typename T>
T* Place(T* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& caption, int l, int t, int w, int h) {
    return Place(new QGroupBox(caption, parent), name, l, t, w, h);
}

QRadioButton* Radio(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    return Place(new QRadioButton(text, parent), name, l, t, w, h);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    auto* b = Place(new QPushButton(text, parent), name, l, t, w, h);
    b->setAutoDefault(false);
    return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h) {
    return Place(new QLabel(text, parent), name, l, t, w, h);
}

// Limits are set before the change event is wired, as a form loads them.
TValEdit* ValEdit(QWidget* parent, const char* name, int l, int t, int w, int h, float up, float lo) {
    auto* e = Place(new TValEdit(parent), name, l, t, w, h);
    e->SetUpLimit(up);
    e->SetLoLimit(lo);
    return e;
}

}  // namespace

QString TForm1::DefaultIniPath() {
    return QString::fromStdString(IniPathBeside(QCoreApplication::applicationFilePath().toStdString()));
}

TForm1::TForm1(QString iniPath, QWidget* parent) : QMainWindow(parent), iniPath_(std::move(iniPath)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tavrelo - Настройка адаптера ВЛК 62"));
    // The hints list minimize and close but not maximize, which suits the fixed size set at the
    // end.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(TApplication::FormFont());

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));
    client_->setFixedSize(476, 227);
    setCentralWidget(client_);

    GroupBox1 = Group(client_, "GroupBox1", QString(), 2, 0, 469, 225);

    GroupBox2 = Group(GroupBox1, "GroupBox2", QStringLiteral("Настройка Master/Slave"), 2, 10, 145, 119);
    RBMaster = Radio(GroupBox2, "RBMaster", QStringLiteral("Master"), 18, 18, 105, 17);
    RBSlave = Radio(GroupBox2, "RBSlave", QStringLiteral("Slave"), 18, 38, 95, 17);
    LAddress = Label(GroupBox2, "LAddress", QStringLiteral("Адрес:"), 22, 60, 34, 13);
    VEAddress = ValEdit(GroupBox2, "VEAddress", 70, 56, 49, 21, 247, 0);
    BProg1 = Button(GroupBox2, "BProg1", QStringLiteral("Программировать"), 17, 84, 115, 25);

    GroupBox3 = Group(GroupBox1, "GroupBox3", QStringLiteral("Настройка UART"), 150, 10, 167, 209);
    Label1 = Label(GroupBox3, "Label1", QStringLiteral("Скорость:"), 10, 24, 51, 13);
    CBBaudRate = Place(new QComboBox(GroupBox3), "CBBaudRate", 68, 20, 91, 21);
    CBBaudRate->setEditable(false);
    // Items follow kRates in order, so a combo index is a rate index. For example, index 5 is
    // 19200.
    for (std::uint32_t rate : kRates) CBBaudRate->addItem(QStringLiteral("%1 бит/с").arg(rate));
    GroupBox4 = Group(GroupBox3, "GroupBox4", QStringLiteral("Бит четности"), 12, 48, 145, 77);
    RBNo = Radio(GroupBox4, "RBNo", QStringLiteral("Нет"), 12, 16, 47, 17);
    RBEven = Radio(GroupBox4, "RBEven", QStringLiteral("Even"), 12, 34, 47, 17);
    RBOdd = Radio(GroupBox4, "RBOdd", QStringLiteral("Odd"), 12, 54, 47, 17);
    RGStopBit = Place(new TRadioGroup(QStringLiteral("Количество стоп битов"),
                                      {QStringLiteral("1 Бит"), QStringLiteral("2 Бита")}, 2, GroupBox3),
                      "RGStopBit", 12, 126, 143, 43);
    // The items are named like the other controls, so each can be found by object name.
    RGStopBit->Item(0)->setObjectName(QStringLiteral("RGStopBit_0"));
    RGStopBit->Item(1)->setObjectName(QStringLiteral("RGStopBit_1"));
    BProg2 = Button(GroupBox3, "BProg2", QStringLiteral("Программировать"), 25, 174, 117, 25);

    BRead = Button(GroupBox1, "BRead", QStringLiteral("Прочитать"), 20, 146, 103, 25);
    Button1 = Button(GroupBox1, "Button1", QStringLiteral("Выход"), 20, 180, 103, 25);

    GroupBox5 = Group(GroupBox1, "GroupBox5", QStringLiteral("Монитор"), 322, 10, 139, 117);
    Label2 = Label(GroupBox5, "Label2", QStringLiteral("Таймаут, с:"), 8, 24, 58, 13);
    VEMonTimeout = ValEdit(GroupBox5, "VEMonTimeout", 10, 44, 63, 21, 100, 0);
    BProg3 = Button(GroupBox5, "BProg3", QStringLiteral("Программировать"), 10, 74, 117, 25);

    N1 = menuBar()->addMenu(QStringLiteral("Порт связи"));
    N1->setObjectName(QStringLiteral("N1"));
    portGroup_ = new QActionGroup(this);
    portGroup_->setExclusive(true);
    // Pointers to the four fields let the loop store each new action in its own member.
    QAction** items[] = {&COM11, &COM21, &COM31, &COM41};
    for (int i = 0; i < 4; ++i) {
        QAction* a = N1->addAction(QStringLiteral("COM%1").arg(i + 1));
        // COM11..COM41: the item's own number, then 1 (arg() would read "%11" as one placeholder).
        a->setObjectName(QStringLiteral("COM") + QString::number(i + 1) + QLatin1Char('1'));
        a->setCheckable(true);
        portGroup_->addAction(a);
        // Each item passes itself, so one handler serves all four ports.
        connect(a, &QAction::triggered, this, Handler(this, [this, a] { COM11Click(a); }));
        *items[i] = a;
    }
    N1->addSeparator();
    NDevice = N1->addAction(QStringLiteral("Устройство…"));
    NDevice->setObjectName(QStringLiteral("NDevice"));
    connect(NDevice, &QAction::triggered, this, Handler(this, [this] { NDeviceClick(); }));
    N1->setToolTipsVisible(true);
    // This default picker shows the device dialog; SetDevicePicker can replace it.
    pickDevice_ = [](QWidget* owner, std::uint32_t port, const std::string& current) {
        return TFormDevice::Pick(owner, port, current);
    };

    // Keyboard order, group by group.
    QWidget* order[] = {VEAddress, RBMaster,          RBSlave,           BProg1, CBBaudRate, BProg2,
                        RBEven,    RBNo,              RBOdd,             RGStopBit->Item(0),
                        RGStopBit->Item(1), BRead,    Button1,           VEMonTimeout, BProg3};
    // Each call places one widget right after the one before it. The i + 1 bound stops at the last
    // pair.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // Event wiring. A radio button's handler runs when it becomes checked,
    // by a click or in code; unchecking runs nothing.
    for (QRadioButton* rb : {RBMaster, RBSlave})
        connect(rb, &QRadioButton::toggled, this, [this](bool on) {
            // RBMasterClick reads RBSlave's state itself, so it does not matter which of the two
            // buttons fired.
            if (on) RBMasterClick();
        });
    // Editing the address re-evaluates whether BProg1 may be pressed.
    VEAddress->OnChange = [this] { RBMasterClick(); };
    RGStopBit->OnClick = [this] { RGStopBitClick(); };
    VEMonTimeout->OnChange = [this] { VEMonTimeoutChange(); };
    connect(BRead, &QPushButton::clicked, this, Handler(this, [this] { BReadClick(); }));
    connect(BProg1, &QPushButton::clicked, this, Handler(this, [this] { BProg1Click(); }));
    connect(BProg2, &QPushButton::clicked, this, Handler(this, [this] { BProg2Click(); }));
    connect(BProg3, &QPushButton::clicked, this, Handler(this, [this] { BProg3Click(); }));
    connect(Button1, &QPushButton::clicked, this, Handler(this, [this] { Button1Click(); }));

    // Fixed size: the client area and the menu bar.
    setFixedSize(476, 227 + menuBar()->sizeHint().height());
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // showEvent runs on every show, for example after a restore. The flag limits the INI reading
    // and the port opening to the first show.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TForm1::FormShow() {
    // Index 5 in kRates is 19200 bit/s.
    CBBaudRate->setCurrentIndex(5);
    SetRadioChecked(RBMaster, true);
    SetRadioChecked(RBNo, true);
    RGStopBit->SetItemIndex(0);
    // Port numbers go into the items' data here. The check loop below, UpdatePortTips, CheckedPort
    // and COM11Click all read them back, so this must come first.
    COM11->setData(1);
    COM21->setData(2);
    COM31->setData(3);
    COM41->setData(4);

    // Created only on the first show. Until then IniFile is null, which is why COM11Click and
    // NDeviceClick test it.
    IniFile = std::make_unique<TIniFile>(iniPath_.toStdString());

    // virtualGeometry spans all screens. With no primary screen the rect is empty, so any positive
    // coordinate is reset to 0.
    const QRect desktop = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry() : QRect();
    QPoint pos = frameGeometry().topLeft();
    // Only the top-left corner is tested. On a desktop 1920 wide, a window at x 2500 moves to x 0.
    if (desktop.width() < pos.x()) pos.setX(0);
    if (desktop.height() < pos.y()) pos.setY(0);
    if (pos != frameGeometry().topLeft()) move(pos);

    // A missing key gives 1, and stored values such as 0 or 7 also fall back to 1.
    int n = IniFile->ReadInteger("Port", "COM", 1);
    if (n < 1 || n > 4) n = 1;

    // The group is exclusive, so checking the matching item unchecks the others.
    for (QAction* a : portGroup_->actions())
        if (a->data().toInt() == n) a->setChecked(true);

    // Where the ports lead on this system: the "Devices" section, if any.
    ApplyDeviceSection(*IniFile);
    // This comes after the device section is applied and before the port opens, so the tips and
    // the port both follow that section.
    UpdatePortTips();
    CurrentPort = std::make_unique<TComPort>(static_cast<std::uint32_t>(n));
    SetupLink();
}

void TForm1::UpdatePortTips() {
    for (QAction* a : portGroup_->actions()) {
        // The tooltip and the status tip both show the path the port name resolves to.
        const QString device = QString::fromStdString(platform::ResolveDevicePath(ComPortName(a->data().toUInt())));
        a->setToolTip(device);
        a->setStatusTip(device);
    }
}

int TForm1::CheckedPort() const {
    for (QAction* a : portGroup_->actions())
        if (a->isChecked()) return a->data().toInt();
    // If no item is checked, port 1 is assumed.
    return 1;
}

void TForm1::OpenPort(int n) {
    CurrentPort.reset();  // releases the device first
    CurrentPort = std::make_unique<TComPort>(static_cast<std::uint32_t>(n));
}

void TForm1::RBMasterClick() {
    const bool slave = RBSlave->isChecked();
    VEAddress->setEnabled(slave);
    LAddress->setEnabled(slave);
    VEAddress->repaint();
    // The address matters only for a slave. A master, whose address edit is disabled, may be
    // programmed whatever the edit holds.
    BProg1->setEnabled(VEAddress->IsValid() || !VEAddress->isEnabled());
}

void TForm1::RGStopBitClick() {
    // With two stop bits, parity is disabled and forced to none. This matches FrameFormat, which
    // writes 4 for two stop bits whatever the parity.
    const bool one = RGStopBit->ItemIndex() == 0;
    RBNo->setEnabled(one);
    RBEven->setEnabled(one);
    RBOdd->setEnabled(one);
    if (!RBNo->isEnabled()) SetRadioChecked(RBNo, true);
    // This re-enables the button even if BReadClick disabled it for a missing rate or parity.
    BProg2->setEnabled(true);
}

void TForm1::VEMonTimeoutChange() { BProg3->setEnabled(VEMonTimeout->IsValid()); }

void TForm1::COM11Click(QAction* item) {
    CurrentPort.reset();
    // This marks the item even when the handler is called from code rather than by a click.
    item->setChecked(true);
    const int n = item->data().toInt();
    OpenPort(n);
    // A failed write is shown, but the link is set up all the same: a port
    // left at its opening settings would fail every command unexplained.
    std::optional<IniWriteError> failure;
    try {
        if (IniFile) IniFile->WriteInteger("Port", "COM", n);
    } catch (const IniWriteError& e) {
        failure = e;
    }
    SetupLink();
    // Rethrown only after SetupLink, so the port is set up before the error is shown.
    if (failure) throw *failure;
}

void TForm1::NDeviceClick() {
    // The device is chosen for whichever port is checked now.
    const auto n = static_cast<std::uint32_t>(CheckedPort());
    const std::string current = platform::ResolveDevicePath(ComPortName(n));
    const std::optional<std::string> chosen = pickDevice_(this, n, current);
    // Cancelling leaves the mapping, the tips and the open port unchanged.
    if (!chosen) return;
    // Stored first: a choice that cannot be kept is not put in force.
    if (IniFile)
        AssignDevice(*IniFile, n, *chosen);
    else
        platform::SetDevicePathOverride(ComPortName(n), *chosen);
    UpdatePortTips();
    // The port is reopened, so the newly chosen device is used from now on.
    OpenPort(static_cast<int>(n));
    SetupLink();
}

void TForm1::Button1Click() { close(); }

void TForm1::closeEvent(QCloseEvent* event) {
    // A geometry that cannot be written is reported once; the window still
    // closes, or it could never be closed at all.
    try {
        FormClose();
    } catch (const std::exception& e) {
        ShowException(e);
        // If a write fails partway, FormClose never reaches its own reset, so the file is dropped
        // here instead.
        IniFile.reset();
    }
    event->accept();
    // The handler connected to Closed in CreateProgram closes the dialogs and ends the event loop.
    emit Closed();
}

void TForm1::FormClose() {
    if (IniFile) {
        const QRect g = frameGeometry();
        IniFile->WriteInteger("Position", "Left", g.left());
        IniFile->WriteInteger("Position", "Top", g.top());
        IniFile->WriteInteger("Position", "Width", g.width());
        IniFile->WriteInteger("Position", "Height", g.height());
    }
    IniFile.reset();
}

void TForm1::ShowResult(std::int32_t code) {
    // Code 0 means success, and nothing is shown.
    if (code == 0) return;
    // A link failure may have a cause the user can act on (a port that did
    // not open, and why; one held by another program): it goes on lines of
    // its own below.
    std::string text = ResultText(code);
    // A negative code is a link failure. The port's open-failure reason and its notes, if any,
    // each go on a line of their own below the code's text.
    if (code < 0 && CurrentPort) {
        if (const std::string why = OpenFailureText(*CurrentPort); !why.empty()) text += "\n" + why;
        for (const auto& note : PortNotes(*CurrentPort)) text += "\n" + note;
    }
    ShowMessage(this, MessageKind::Error, QStringLiteral("Error"), QString::fromStdString(text));
}

void TForm1::BReadClick() {
    const ReadOutcome r = ReadSettings();
    ShowResult(r.result);
    // On failure, every control keeps the value it had before.
    if (r.result != 0) return;
    const AdapterSettings& s = r.settings;
    SetRadioChecked(RBMaster, s.master);
    SetRadioChecked(RBSlave, !s.master);
    VEAddress->SetValue(static_cast<float>(s.address));
    // A rateIndex of -1 clears the combo's selection, which then keeps BProg2 disabled below.
    CBBaudRate->setCurrentIndex(s.rateIndex);
    RGStopBit->SetItemIndex(s.stopBits == 2 ? 1 : 0);
    // Parity is set only for one stop bit. An empty parity checks none of the three buttons, so
    // BProg2 stays disabled.
    if (RGStopBit->ItemIndex() == 0) {
        SetRadioChecked(RBNo, s.parity == Parity::None);
        SetRadioChecked(RBEven, s.parity == Parity::Even);
        SetRadioChecked(RBOdd, s.parity == Parity::Odd);
    }
    BProg2->setEnabled(CBBaudRate->currentIndex() >= 0 &&
                       (RBNo->isChecked() || RBEven->isChecked() || RBOdd->isChecked()));
    // The decoded value can exceed the edit's limit of 100. VEMonTimeoutChange then enables BProg3
    // only if the edit reports the value as valid.
    VEMonTimeout->SetValue(static_cast<float>(s.monitorSeconds));
    VEMonTimeoutChange();
}

void TForm1::BProg1Click() {
    const bool master = RBMaster->isChecked();
    std::int64_t address = 0;
    // The address is read only for a slave; a master sends 0. A value that cannot become an
    // integer throws ConversionError. For example, 12.5 rounds to 12.
    if (!master) address = RoundHalfEven(VEAddress->GetValue());
    ShowResult(ProgramMode(master, address));
}

void TForm1::BProg2Click() {
    // Odd is the fallback when neither None nor Even is checked.
    const Parity parity = RBNo->isChecked() ? Parity::None : RBEven->isChecked() ? Parity::Even : Parity::Odd;
    // Item 1 of the stop-bit group means two stop bits; item 0 means one.
    ShowResult(ProgramUart(CBBaudRate->currentIndex(), RGStopBit->ItemIndex() == 1 ? 2 : 1, parity));
}

void TForm1::BProg3Click() {
    // A value of 2.5 seconds is sent as 2.
    const std::int64_t seconds = RoundHalfEven(VEMonTimeout->GetValue());
    ShowResult(ProgramMonitor(seconds));
}

}  // namespace tavrelo
