#include "dialogs/Connection.h"

#include <cmath>

#include "adapter/Commands.h"
#include "adapter/RegisterMap.h"
#include "modbus/ModbusProcs.h"
#include "app/Application.h"
#include "app/Messages.h"
#include "settings/Conversions.h"
#include "settings/SettingsFile.h"
#include "serial/ComPort.h"

namespace tavrelo {

std::int32_t StrToInt(const QString& text) {
    // A character beyond ASCII becomes bytes that read as no digit.
    const QByteArray bytes = text.toUtf8();
    const auto value = TryStrToInt(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!value) throw ConvertError(text);
    return *value;
}

TFormConnect::TFormConnect(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormConnect"));
    setWindowTitle(QStringLiteral("Набор номера"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(239, 114);
    move(242, 221);

    Label1 = new QLabel(QStringLiteral("Телефонный номер прибора"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(18, 12);
    Label1->adjustSize();
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 30, 207, 21);
    Button1 = new QPushButton(QStringLiteral("Подключиться"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 68, 101, 25);
    Button2 = new QPushButton(QStringLiteral("Отменить"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(126, 68, 97, 25);
    Button2->setAutoDefault(false);
    Button1->setDefault(true);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);

    connect(Button1, &QPushButton::clicked, this, Handler(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });
    connect(Timer1, &QTimer::timeout, this, Handler(this, [this] { Timer1Timer(); }));
}

void TFormConnect::FormCreate() {
    float value = 0;
    if (ReadSetting(7, value)) Edit1->setText(QString::number(adapter::RoundHalfEven(value)));
}

void TFormConnect::Button1Click() {
    const std::int32_t n = StrToInt(Edit1->text());
    WriteSetting(7, static_cast<float>(n));
    Timer1->start();
    if (!DialNumber(Edit1->text())) {
        // A dial command that never reached the modem would otherwise leave
        // the poll waiting for a carrier that cannot come.
        Timer1->stop();
        ShowMessage(this, MessageKind::Error, QStringLiteral("Error"),
                    QString::fromStdString(adapter::ResultText(kResultShortResponse)));
    }
}

bool TFormConnect::DialNumber(const QString& number) {
    if (!CurrentPort || CurrentPort->Handle == platform::kInvalidSerialHandle) return false;  // nowhere to dial
    CurrentPort->SetParams(12, 8, 1, 0);
    if (CurrentPort->LastStatus == kStatusOk) CurrentPort->SetModemLines(0x0300);
    return SendString(QByteArrayLiteral("ATDP") + number.toLocal8Bit() + '\r');
}

bool TFormConnect::SendString(const QByteArray& text) {
    for (char c : text) {
        CurrentPort->PutChar(static_cast<std::uint8_t>(c));
        if (CurrentPort->LastStatus != kStatusOk) return false;
    }
    return true;
}

bool TFormConnect::CarrierDetected() { return CurrentPort && (CurrentPort->GetStatus() & StatusCarrier); }

void TFormConnect::Timer1Timer() {
    if (!CarrierDetected()) return;
    setResult(QDialog::Accepted);
    const std::string answer = CollectAnswer(*CurrentPort);
    Timer1->stop();
    ShowMessage(this, MessageKind::Information, QStringLiteral("Information"),
                QString::fromLatin1(answer.data(), static_cast<qsizetype>(answer.size())));
    accept();
}

void TFormConnect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Button1->setFocus();
}

void TFormConnect::reject() {
    Timer1->stop();
    QDialog::reject();
}

}  // namespace tavrelo
