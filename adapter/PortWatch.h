// Which ports come and go: a station that programs each adapter as it is
// plugged in asks, a few times a second, which ports are there now, and is
// told which appeared and which went since it last asked.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialPorts.h"

namespace tavrelo::adapter {

class PortWatch {
public:
    // The ports present now, by the path each is opened by.
    using Lister = std::function<std::vector<std::string>()>;

    explicit PortWatch(Lister list);

    struct Change {
        std::vector<std::string> appeared;  // in the order the lister gave them
        std::vector<std::string> gone;
    };

    // What changed since the last poll; on the first, every port present
    // has appeared. Never blocks longer than the lister takes.
    Change Poll();

private:
    Lister list_;
    std::set<std::string> present_;
};

// The ports a station watches when none is given: the USB serial ports the
// system lists under `root` ("" is the real one; see ListSerialDevices) and
// the devices COM1..COM4 are mapped to while they exist, as `find` probes
// them by default.
PortWatch::Lister ListedUsbAndMappedPorts(std::string root = "");

// The devices named, each while it exists as a device (a by-id link or a
// line of a --devices file that appears when the adapter is plugged in).
PortWatch::Lister ExistingDevices(std::vector<std::string> paths);

}  // namespace tavrelo::adapter
