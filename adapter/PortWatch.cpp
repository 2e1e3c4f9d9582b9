/*
 * Tracks which port paths appear and disappear between polls by comparing what the lister returns
 * now with the set kept from the previous poll. The two factory functions build listers: one
 * gathers the USB ports under a root plus the COM-mapped devices that exist, and the other keeps
 * only those of a fixed list of paths that currently exist.
 */
#include "adapter/PortWatch.h"

#include "adapter/Probe.h"
#include "platform/SerialDevice.h"

namespace tavrelo::adapter {

PortWatch::PortWatch(Lister list) : list_(std::move(list)) {}

PortWatch::Change PortWatch::Poll() {
    Change change;
    std::set<std::string> now;
    for (const std::string& path : list_()) {
        // A path the lister gives twice is counted once.
        if (!now.insert(path).second) continue;
        if (!present_.count(path)) change.appeared.push_back(path);
    }
    for (const std::string& path : present_)
        if (!now.count(path)) change.gone.push_back(path);
    present_ = std::move(now);
    return change;
}

PortWatch::Lister ListedUsbAndMappedPorts(std::string root) {
    // The root is copied into the lambda, and each call lists the ports afresh.
    return [root] {
        std::vector<std::string> mapped;
        for (const auto& [n, path] : MappedDevices())
            if (platform::DeviceExists(path)) mapped.push_back(path);
        // The third argument is false, so built-in ports that are neither USB nor mapped are left
        // out.
        return DefaultProbePaths(platform::ListSerialDevices(root), mapped, false);
    };
}

PortWatch::Lister ExistingDevices(std::vector<std::string> paths) {
    return [paths] {
        std::vector<std::string> present;
        for (const auto& p : paths)
            if (platform::DeviceExists(p)) present.push_back(p);
        return present;
    };
}

}  // namespace tavrelo::adapter
