/*
 * Puts each piece of process-wide state that the tests touch back to its start: no current port,
 * no device-path overrides, a 500 ms network allowance, no settings folder, and every sink, trace
 * and stop check cleared.
 */
#include "tests/support/GlobalState.h"

#include "adapter/Commands.h"
#include "modbus/ModbusProcs.h"
#include "platform/SerialDevice.h"
#include "serial/ComPort.h"
#include "settings/SettingsFile.h"
#include "ui/Messages.h"
#include "ui/ValEdit.h"

namespace tavrelo::test {

void GlobalState::Reset() {
    CurrentPort.reset();
    platform::ClearDevicePathOverrides();
    platform::SetNetworkAllowance(std::chrono::milliseconds(500));
    SetSettingsFolder("");
    ui::SetDecimalSeparatorSource(nullptr);
    ui::SetMessageSink(nullptr);
    ui::SetSaveDialogSink(nullptr);
    SetFrameTrace(nullptr, nullptr);
    SetRequestTrace(nullptr, nullptr);
    adapter::SetStopCheck(nullptr);
}

}  // namespace tavrelo::test
