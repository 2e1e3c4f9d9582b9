// Feeds arbitrary response bytes to the frame receiver and to both register
// requests through the fake device. The sanitizers catch any access outside
// the buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "modbus/ModbusProcs.h"
#include "serial/ComPort.h"
#include "tests/support/FakeSerialDevice.h"

using namespace tavrelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static auto line = [] {
        auto l = std::make_shared<test::FakeLine>();
        l->instantTimeouts = true;
        CurrentPort = std::make_unique<TComPort>(1, test::OpenFake(l));
        SetupLink();
        // A very fast line makes the silent-interval waits vanish, so that the
        // fuzzer spends its time on the parsing.
        CurrentPort->Dcb.BaudRate = 0xFFFFFFFFu;
        return l;
    }();
    const std::uint8_t op = data[0];
    const std::uint8_t param = data[1];
    const std::vector<std::uint8_t> reply(data + 2, data + size);
    {
        std::lock_guard lock(line->mutex);
        line->input.clear();
        line->written.clear();
    }
    line->responder = [&reply](const std::vector<std::uint8_t>&) { return reply; };

    // Exactly-sized heap buffers, so that one byte too many is caught.
    switch (op % 4) {
        case 0: {  // a read of `param` registers
            std::vector<std::uint8_t> dest(std::size_t{param} * 2);
            ReadRegisters(0, dest.data(), 0xF000, param);
            break;
        }
        case 1: {  // a write of `param` data bytes
            std::vector<std::uint8_t> src(param);
            WriteRegisters(0, src.data(), 0xF000, 1, param);
            break;
        }
        case 2: {  // the receiver alone, with any expected length
            line->Feed(reply);
            std::int32_t expected = static_cast<std::int8_t>(param) * 2;
            // The receiver may switch to the 3-byte exception length.
            std::vector<std::uint8_t> dest(expected > 3 ? static_cast<std::size_t>(expected) : 3);
            ReceiveFrame(dest.data(), expected);
            break;
        }
        default: {  // a read of one register, the adapter's own case
            std::uint8_t* dest = new std::uint8_t[2];
            ReadRegisters(0, dest, 0xF000, 1);
            delete[] dest;
            break;
        }
    }
    line->responder = nullptr;
    return 0;
}
