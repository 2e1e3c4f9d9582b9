#include "ui/Connection.h"

#include "adapter/Commands.h"
#include "adapter/RegisterMap.h"
#include "serial/ComPort.h"
#include "settings/Conversions.h"
#include "settings/SettingsFile.h"

namespace tavrelo::ui {

std::int32_t StrToInt(const std::string& text) {
    const auto value = TryStrToInt(text);
    if (!value) throw ConvertError(text);
    return *value;
}

void TFormConnect::StartTimer() {
    timer_ = true;
    view_.StartTimer();
}

void TFormConnect::StopTimer() {
    timer_ = false;
    view_.StopTimer();
}

void TFormConnect::FormCreate() {
    float value = 0;
    if (ReadSetting(7, value)) view_.SetNumberText(std::to_string(adapter::RoundHalfEven(value)));
}

void TFormConnect::Clicked(Control control) {
    if (control == Control::ConButton1) Button1Click();
    if (control == Control::ConButton2) Button2Click();
}

void TFormConnect::Button1Click() {
    const std::string number = view_.NumberText();
    const std::int32_t n = StrToInt(number);
    WriteSetting(7, static_cast<float>(n));
    StartTimer();
    if (!DialNumber(number)) {
        // A dial command that never reached the modem would otherwise leave
        // the poll waiting for a carrier that cannot come.
        StopTimer();
        view_.ShowMessage(MessageKind::Error, "Error", adapter::ResultText(adapter::kResultShortResponse));
    }
}

void TFormConnect::Button2Click() {
    StopTimer();
    view_.CloseCancel();
}

bool TFormConnect::DialNumber(const std::string& number) {
    if (!CurrentPort || CurrentPort->Handle == platform::kInvalidSerialHandle) return false;  // nowhere to dial
    CurrentPort->SetParams(12, 8, 1, 0);
    if (CurrentPort->LastStatus == kStatusOk) CurrentPort->SetModemLines(0x0300);
    return SendString("ATDP" + number + "\r");
}

bool TFormConnect::SendString(const std::string& text) {
    for (char c : text) {
        CurrentPort->PutChar(static_cast<std::uint8_t>(c));
        if (CurrentPort->LastStatus != kStatusOk) return false;
    }
    return true;
}

bool TFormConnect::CarrierDetected() { return CurrentPort && (CurrentPort->GetStatus() & StatusCarrier); }

void TFormConnect::Timer1Timer() {
    // A search for the adapter may be probing the port from its own thread
    // (the device dialog): this tick passes.
    if (!CurrentPort) return;
    const std::unique_lock held(CurrentPort->InUse, std::try_to_lock);
    if (!held) return;
    if (!CarrierDetected()) return;
    const std::string answer = CollectAnswer(*CurrentPort);
    StopTimer();
    // The modem's bytes are shown one character each, as a single-byte code page shows them.
    std::string text;
    for (unsigned char c : answer) {
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    view_.ShowMessage(MessageKind::Information, "Information", text);
    view_.CloseOk();
}

}  // namespace tavrelo::ui
