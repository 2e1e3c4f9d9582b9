#include "cli/Station.h"

#include "cli/Output.h"
#include "cli/Run.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <memory>
#include <thread>

#include "adapter/PortWatch.h"
#include "adapter/Probe.h"
#include "adapter/Record.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"

namespace tavrelo::cli {

using namespace adapter;

namespace {

using Clock = std::chrono::steady_clock;

// How often the ports are looked at: a unit plugged in is seen within this.
constexpr auto kPollEvery = std::chrono::milliseconds(200);

// One unit at work: its thread, and what it came to.
struct Unit {
    std::thread worker;
    bool done = false;  // guarded by the station's mutex
    bool told = false;
    bool ok = false;
    bool adapter = false;
    std::string time, device, serial, outcome;  // as told
};

class Station {
public:
    Station(const Options& o, std::ostream& out) : o_(o), out_(out) {}

    int Run(PortWatch& watch) {
        if (!o_.json)
            out_ << "station: " << (o_.verify ? "programming and verifying" : "programming") << " each adapter as it is "
                 << "plugged in; Ctrl-C ends" << std::endl;
        while (platform::StopSignal() == 0) {
            const auto change = watch.Poll();
            std::lock_guard lock(mutex_);
            for (const auto& path : change.gone) Gone(path);
            for (const auto& path : change.appeared) Appeared(path);
            Tell();
            // Slept in slices, so that a stop signal is seen at once.
            mutex_.unlock();
            std::this_thread::sleep_for(kPollEvery);
            mutex_.lock();
        }
        // A first stop lets the units at work finish; a second stops them
        // between two requests, as for any command.
        for (auto& [path, unit] : units_)
            if (unit->worker.joinable()) unit->worker.join();
        {
            std::lock_guard lock(mutex_);
            Tell();
        }
        if (o_.json)
            out_ << JsonText({{"event", "ended"}, {"programmed", programmed_}, {"failed", failed_}, {"skipped", skipped_}})
                 << std::endl;
        else
            out_ << "station ended: " << programmed_ << " programmed, " << failed_ << " failed, " << skipped_
                 << " without an adapter" << std::endl;
        return failed_ == 0 ? kExitOk : kExitFailed;
    }

private:
    // A port that appeared: probed as `find` probes (a read only), and
    // programmed only where an adapter answered. A write to unit 0 is a
    // broadcast on a Modbus bus: whatever else is plugged in is left alone.
    void Appeared(const std::string& path) {
        if (units_.count(path)) {
            // Plugged in again while its last unit is still at work: the
            // new one is taken up once that one is done.
            if (gone_.count(path)) again_.insert(path);
            return;
        }
        auto unit = std::make_unique<Unit>();
        Unit* u = unit.get();
        units_[path] = std::move(unit);
        order_.push_back(u);
        u->worker = std::thread([this, u, path] { Program(*u, path); });
    }

    // A port that went: once its unit is done, the next time it appears is
    // a unit plugged in again, to be programmed again. A unit that failed
    // is thus retried only when it is plugged in again.
    void Gone(const std::string& path) {
        const auto it = units_.find(path);
        if (it == units_.end()) return;
        gone_.insert(path);
    }

    void Program(Unit& u, const std::string& path) {
        const auto info = ListedPort(path);
        const ProbeResult probe = ProbePath(path);
        std::string outcome;
        bool ok = false, adapter = probe.outcome == ProbeOutcome::Adapter;
        if (!adapter) {
            outcome = "no adapter: " + ProbeText(probe);
        } else {
            Target t{path, path, false, 1};
            const PortOutcome r = RunOnePort(o_, t, nullptr);
            ok = r.ok;
            outcome = r.ok ? (o_.verify ? "programmed and verified" : "programmed") : r.result;
            for (const auto& d : r.differences) outcome += "; " + d.Text();
            for (const auto& d : r.why) outcome += "; " + d;
        }
        std::lock_guard lock(mutex_);
        u.ok = ok;
        u.adapter = adapter;
        u.time = platform::WallClockStamp().substr(0, 8);
        u.device = path;
        u.serial = info ? info->serialNumber : "";
        u.outcome = outcome;
        u.done = true;
    }

    // The line of each unit as it is done, with the count so far; and the
    // ports that went, once their unit is told.
    void Tell() {
        for (auto at = order_.begin(); at != order_.end();) {
            Unit* u = *at;
            if (!u->done) {
                ++at;
                continue;
            }
            at = order_.erase(at);
            u->told = true;
            if (!u->adapter)
                ++skipped_;
            else if (u->ok)
                ++programmed_;
            else
                ++failed_;
            if (o_.json)
                out_ << JsonText({{"event", "unit"},
                                  {"time", u->time},
                                  {"device", u->device},
                                  {"serialNumber", u->serial.empty() ? nlohmann::json() : nlohmann::json(u->serial)},
                                  {"adapter", u->adapter},
                                  {"ok", u->ok},
                                  {"outcome", u->outcome},
                                  {"programmed", programmed_},
                                  {"failed", failed_}})
                     << std::endl;
            else
                out_ << u->time << "  " << Printable(u->device)
                     << (u->serial.empty() ? "" : "  serial " + Printable(u->serial)) << "  " << Printable(u->outcome)
                     << "  (" << programmed_ << " programmed, " << failed_ << " failed)" << std::endl;
        }
        for (auto it = gone_.begin(); it != gone_.end();) {
            const auto unit = units_.find(*it);
            if (unit != units_.end() && !unit->second->told) {
                ++it;
                continue;
            }
            if (unit != units_.end()) {
                unit->second->worker.join();
                units_.erase(unit);
            }
            const std::string path = *it;
            it = gone_.erase(it);
            if (again_.erase(path)) Appeared(path);
        }
    }

    const Options& o_;
    std::ostream& out_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Unit>> units_;  // by path: the unit of the adapter there
    std::vector<Unit*> order_;  // units not told yet
    std::set<std::string> gone_;   // ports that went while their unit was at work
    std::set<std::string> again_;  // ... and came back meanwhile
    std::size_t programmed_ = 0, failed_ = 0, skipped_ = 0;
};

}  // namespace

int RunStation(const Options& o, const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    PortWatch watch(given.empty() ? ListedUsbAndMappedPorts() : ExistingDevices(given));
    (void)err;
    Station station(o, out);
    return station.Run(watch);
}

}  // namespace tavrelo::cli
