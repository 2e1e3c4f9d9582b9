// TForm1: the program's working window. It holds the controls for the
// adapter's three groups of settings, the Read and Exit buttons and the port
// menu; it owns the INI file and creates CurrentPort.
#pragma once

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/IniFile.h"
#include "widgets/RadioGroup.h"
#include "widgets/ValEdit.h"

namespace tavrelo {

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window; `iniPath` is the INI file it will use (by default
    // the executable's path with ".ini"). Nothing is read before it is shown.
    explicit TForm1(QString iniPath = DefaultIniPath(), QWidget* parent = nullptr);
    ~TForm1() override;

    // The executable's folder and name, with the extension replaced by ".ini".
    static QString DefaultIniPath();

    // Event handlers. The click handlers may raise (a value that cannot
    // become an integer, an INI file that cannot be written); the
    // application's general error handler shows that.
    void FormShow();
    void FormClose();
    void RBMasterClick();
    void RGStopBitClick();
    void VEMonTimeoutChange();
    void COM11Click(QAction* item);
    // "Устройство…": lets the user pick the device the checked port stands
    // for, writes it to [Devices] and reopens the port.
    void NDeviceClick();
    void Button1Click();
    void BReadClick();
    void BProg1Click();
    void BProg2Click();
    void BProg3Click();

    // Shows the text of a non-zero result code in the "Error" box.
    void ShowResult(std::int32_t code);

    QMenu* PortMenu() const { return N1; }

    // Where the device dialog gets its choice; tests replace it. Returns
    // the device chosen for port `port`, or nullopt when the user cancelled.
    using DevicePicker = std::function<std::optional<std::string>(QWidget* parent, std::uint32_t port,
                                                                  const std::string& current)>;
    void SetDevicePicker(DevicePicker picker) { pickDevice_ = std::move(picker); }

signals:
    // The window has closed; the program ends with it.
    void Closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Opens CurrentPort anew for port n.
    void OpenPort(int n);
    // Shows on each port item which device it stands for.
    void UpdatePortTips();
    int CheckedPort() const;

    QString iniPath_;
    std::unique_ptr<TIniFile> IniFile;
    DevicePicker pickDevice_;
    bool shown_ = false;

    QWidget* client_ = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QRadioButton* RBMaster = nullptr;
    QRadioButton* RBSlave = nullptr;
    QLabel* LAddress = nullptr;
    TValEdit* VEAddress = nullptr;
    QPushButton* BProg1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* CBBaudRate = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QRadioButton* RBNo = nullptr;
    QRadioButton* RBEven = nullptr;
    QRadioButton* RBOdd = nullptr;
    TRadioGroup* RGStopBit = nullptr;
    QPushButton* BProg2 = nullptr;
    QPushButton* BRead = nullptr;
    QPushButton* Button1 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* Label2 = nullptr;
    TValEdit* VEMonTimeout = nullptr;
    QPushButton* BProg3 = nullptr;
    QMenu* N1 = nullptr;
    QActionGroup* portGroup_ = nullptr;
    QAction* COM11 = nullptr;
    QAction* COM21 = nullptr;
    QAction* COM31 = nullptr;
    QAction* COM41 = nullptr;
    QAction* NDevice = nullptr;
};

}  // namespace tavrelo
