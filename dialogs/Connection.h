// TFormConnect: dials a remote device's telephone number through a Hayes
// modem on CurrentPort and reports the modem's answer once the carrier is up.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdint>

namespace tavrelo {

class TFormConnect : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog; FormCreate is left to the caller, which runs it
    // where its errors reach the general error handler.
    explicit TFormConnect(QWidget* parent = nullptr);

    // The creation handler: shows the number stored in slot 7, rounded halves
    // to even. Raises SettingsFileError for a file that cannot be read.
    void FormCreate();

    // "Подключиться": converts the number, stores it in slot 7, starts the
    // carrier poll and dials. Raises ConvertError for a text that is no
    // 32-bit integer and SettingsFileError when it cannot be stored; then
    // nothing is dialled. A dial that cannot go out stops the poll and shows
    // "COM I/O Error".
    void Button1Click();

    // The carrier poll, once a second: when the carrier is up, collects what
    // the modem sent (at most 256 characters and 10 s), stops polling and
    // shows it.
    void Timer1Timer();

    // Sets the port to 9600 8N1, raises DTR and RTS when that worked, and
    // sends "ATDP" + number + CR. Returns false when the command could not
    // go out: the port is not open, or a character could not be sent.
    bool DialNumber(const QString& number);
    // Sends each byte of `text` with PutChar, stopping at the first that
    // fails. Returns whether all went out.
    bool SendString(const QByteArray& text);
    // Whether the port reports carrier detect.
    bool CarrierDetected();

    // Cancel also stops the poll, so that a dial given up on never reports later.
    void reject() override;

    QTimer* Timer() const { return Timer1; }

protected:
    // The connect button has the focus when the dialog opens.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QTimer* Timer1 = nullptr;
};

// A text that is not a 32-bit integer.
class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const QString& text)
        : std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString()) {}
};

// The text as a 32-bit signed integer: leading blanks, one sign, and a "$",
// "x", "X" or "0x" prefix for hexadecimal; nothing after the digits. Throws
// ConvertError for anything else and for values outside the 32-bit range.
std::int32_t StrToInt(const QString& text);

}  // namespace tavrelo
