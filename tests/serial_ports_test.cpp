// Serial-port discovery over a sysfs tree built in a temporary folder: a
// USB-serial adapter, a CDC-ACM device, a real and a phantom ttyS, a
// virtual terminal, and a by-id link; and which of them a search probes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "adapter/PortWatch.h"
#include "adapter/Probe.h"
#include "platform/SerialPorts.h"
#include "tests/support/TempDir.h"

using namespace tavrelo::platform;
namespace fs = std::filesystem;

namespace {

// FakeSysfs builds folders, files and links under a root that mirrors sys and dev, making parent
// folders as needed, and the listing is then pointed at that root.
class FakeSysfs {
public:
    explicit FakeSysfs(const fs::path& root) : root_(root) {}

    void File(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        // Each file ends in a newline, as sysfs attributes do, so the reader has to cope with it:
        // "0403" still reads as vendor 0x0403.
        std::ofstream(root_ / path) << text << "\n";
    }
    void Link(const std::string& path, const std::string& target) {
        fs::create_directories((root_ / path).parent_path());
        fs::create_symlink(target, root_ / path);
    }
    void Dir(const std::string& path) { fs::create_directories(root_ / path); }

    // A tty whose class entry is `classDir`, with its device at `device`
    // (both under sys/devices), and a node in /dev unless told otherwise.
    void Tty(const std::string& name, const std::string& classDir, const std::string& device, bool node = true) {
        // Both links are relative, so they resolve inside the temporary root and not in the real
        // /sys. An empty device gets no "device" link, as for a virtual terminal, and node false
        // leaves no file in dev, as for a port unplugged a moment ago.
        Dir("sys/" + classDir);
        if (!device.empty())
            fs::create_directory_symlink(fs::relative(root_ / "sys" / device, root_ / "sys" / classDir),
                                         root_ / "sys" / classDir / "device");
        Link("sys/class/tty/" + name, fs::relative(root_ / "sys" / classDir, root_ / "sys/class/tty").string());
        if (node) File("dev/" + name, "");
    }

private:
    fs::path root_;
};

}  // namespace

TEST(SerialPorts, AreFoundInSysfsWithTheirUsbDetails) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    FakeSysfs sys(temp.Path());
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";

    // An FTDI adapter: the USB device, its interface, and the usb-serial port.
    sys.File("sys/" + usb + "/1-1/idVendor", "0403");
    sys.File("sys/" + usb + "/1-1/idProduct", "6001");
    sys.File("sys/" + usb + "/1-1/serial", "A1B2C3");
    sys.File("sys/" + usb + "/1-1/manufacturer", "FTDI");
    sys.File("sys/" + usb + "/1-1/product", "FT232R USB UART");
    sys.Dir("sys/bus/usb-serial/drivers/ftdi_sio");
    sys.Dir("sys/" + usb + "/1-1/1-1:1.0/ttyUSB0");
    // Seven levels up from the ttyUSB0 folder is sys, so the link lands on the usb-serial driver
    // folder made just above.
    sys.Link("sys/" + usb + "/1-1/1-1:1.0/ttyUSB0/driver", "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    sys.Tty("ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", usb + "/1-1/1-1:1.0/ttyUSB0");
    // Two levels up from dev/serial/by-id is dev, so the link reaches ttyUSB0. It is reported as
    // the stable link, with the full path under the root.
    sys.Link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "../../ttyUSB0");

    // A CDC-ACM board without a serial number.
    sys.File("sys/" + usb + "/1-2/idVendor", "2341");
    sys.File("sys/" + usb + "/1-2/idProduct", "0043");
    sys.File("sys/" + usb + "/1-2/manufacturer", "Arduino LLC");
    sys.File("sys/" + usb + "/1-2/product", "Arduino Uno");
    sys.Dir("sys/" + usb + "/1-2/1-2:1.0");
    sys.Tty("ttyACM0", usb + "/1-2/1-2:1.0/tty/ttyACM0", usb + "/1-2/1-2:1.0");

    // A USB device with no strings, and one unplugged a moment ago (no node).
    sys.File("sys/" + usb + "/1-3/idVendor", "1a86");
    sys.File("sys/" + usb + "/1-3/idProduct", "7523");
    sys.Dir("sys/" + usb + "/1-3/1-3:1.0/ttyUSB1");
    sys.Tty("ttyUSB1", usb + "/1-3/1-3:1.0/ttyUSB1/tty/ttyUSB1", usb + "/1-3/1-3:1.0/ttyUSB1");
    sys.Dir("sys/" + usb + "/1-4/1-4:1.0/ttyUSB2");
    sys.File("sys/" + usb + "/1-4/idVendor", "0403");
    sys.Tty("ttyUSB2", usb + "/1-4/1-4:1.0/ttyUSB2/tty/ttyUSB2", usb + "/1-4/1-4:1.0/ttyUSB2", false);

    // The built-in UART, a phantom ttyS the kernel keeps, and a console.
    sys.Dir("sys/devices/platform/serial8250");
    sys.Tty("ttyS0", "devices/platform/serial8250/tty/ttyS0", "devices/platform/serial8250");
    sys.File("sys/devices/platform/serial8250/tty/ttyS0/type", "4");
    sys.Tty("ttyS1", "devices/platform/serial8250/tty/ttyS1", "devices/platform/serial8250");
    sys.File("sys/devices/platform/serial8250/tty/ttyS1/type", "0");
    sys.Tty("tty0", "devices/virtual/tty/tty0", "");

    // Only four of the seven ttys are listed. ttyUSB2 is dropped because it has no node, ttyS1
    // because its type is 0 where ttyS0 has 4, and tty0 because it has no device link. The rest
    // come in name order, each under the root's dev folder.
    const auto ports = ListSerialDevices(temp.Path().string());
    const std::string dev = (temp.Path() / "dev").string() + "/";
    ASSERT_EQ(ports.size(), 4u);

    EXPECT_EQ(ports[0].device, dev + "ttyACM0");
    // A USB description is the product with the manufacturer in brackets. A missing serial number
    // or stable link reads as empty.
    EXPECT_EQ(ports[0].description, "Arduino Uno (Arduino LLC)");
    EXPECT_EQ(ports[0].vendorId, 0x2341);
    EXPECT_EQ(ports[0].productId, 0x0043);
    EXPECT_EQ(ports[0].serialNumber, "");
    EXPECT_EQ(ports[0].stableLink, "");

    EXPECT_EQ(ports[1].device, dev + "ttyS0");
    // A built-in UART takes its description from its type attribute and has no vendor id.
    EXPECT_EQ(ports[1].description, "Serial port (16550A)");
    EXPECT_FALSE(ports[1].vendorId);

    EXPECT_EQ(ports[2].device, dev + "ttyUSB0");
    EXPECT_EQ(ports[2].description, "FT232R USB UART (FTDI)");
    EXPECT_EQ(ports[2].vendorId, 0x0403);
    EXPECT_EQ(ports[2].productId, 0x6001);
    EXPECT_EQ(ports[2].serialNumber, "A1B2C3");
    EXPECT_EQ(ports[2].manufacturer, "FTDI");
    EXPECT_EQ(ports[2].product, "FT232R USB UART");
    EXPECT_EQ(ports[2].stableLink, dev + "serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");

    EXPECT_EQ(ports[3].device, dev + "ttyUSB1");
    // With no strings to use, the description falls back to the vendor and product ids in hex.
    EXPECT_EQ(ports[3].description, "USB serial device 1a86:7523");
}

// A trailing number sorts by value, giving 1, 9, 10, where plain text order would put 10 before 9.
TEST(SerialPorts, ANameEndingInANumberSortsByIt) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    FakeSysfs sys(temp.Path());
    for (const char* n : {"ttyUSB10", "ttyUSB9", "ttyUSB1"}) {
        sys.Dir(std::string("sys/devices/usb/") + n);
        sys.Tty(n, std::string("devices/usb/") + n + "/tty/" + n, std::string("devices/usb/") + n);
    }
    const auto ports = ListSerialDevices(temp.Path().string());
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(fs::path(ports[0].device).filename(), "ttyUSB1");
    EXPECT_EQ(fs::path(ports[1].device).filename(), "ttyUSB9");
    EXPECT_EQ(fs::path(ports[2].device).filename(), "ttyUSB10");
}

// A root with no sys folder gives an empty list rather than an error.
TEST(SerialPorts, AMissingSysfsListsNothing) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    EXPECT_TRUE(ListSerialDevices(temp.Path().string()).empty());
}

TEST(SerialPorts, AnAttributeThatIsAFifoIsPassedOverWithoutBlocking) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    FakeSysfs sys(temp.Path());
    sys.Dir("sys/devices/usb/1-1/1-1:1.0/ttyUSB0");
    sys.File("sys/devices/usb/1-1/idVendor", "0403");
    // Opening a FIFO for reading blocks until a writer appears, so a product attribute that is a
    // FIFO would hang a plain read.
    ASSERT_EQ(mkfifo((temp.Path() / "sys/devices/usb/1-1/product").c_str(), 0666), 0);
    sys.Tty("ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0");
    // In a child with an alarm, so that a listing that blocks fails the test.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        const auto ports = ListSerialDevices(temp.Path().string());
        _exit(ports.size() == 1 && ports[0].product.empty() && ports[0].vendorId == 0x0403 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the listing blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Which ports a search for the adapter probes: the USB ones and the mapped
// ones by default, with --all the built-in UARTs too; each once.
TEST(SerialPorts, ASearchProbesTheUsbAndMappedPortsAndWithAllEveryListedOne) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    FakeSysfs sys(temp.Path());
    sys.File("sys/devices/usb/1-1/idVendor", "0403");
    sys.Dir("sys/devices/usb/1-1/1-1:1.0/ttyUSB0");
    sys.Tty("ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0");
    sys.File("sys/devices/usb/1-2/idVendor", "2341");
    sys.Dir("sys/devices/usb/1-2/1-2:1.0");
    sys.Tty("ttyACM0", "devices/usb/1-2/1-2:1.0/tty/ttyACM0", "devices/usb/1-2/1-2:1.0");
    sys.Dir("sys/devices/platform/serial8250");
    for (const char* n : {"ttyS0", "ttyS1"}) {
        sys.Tty(n, std::string("devices/platform/serial8250/tty/") + n, "devices/platform/serial8250");
        sys.File(std::string("sys/devices/platform/serial8250/tty/") + n + "/type", "4");
    }
    // Four ports are listed: ttyACM0 and ttyUSB0 with USB ids, and ttyS0 and ttyS1 as built-in
    // UARTs of type 4.
    const auto ports = ListSerialDevices(temp.Path().string());
    ASSERT_EQ(ports.size(), 4u);
    const std::string dev = (temp.Path() / "dev").string() + "/";

    struct Case {
        const char* what;
        std::vector<std::string> mapped;
        bool all;
        std::vector<std::string> probed;
    };
    // A mapped port that is listed takes its sorted place among the others, while one not listed
    // is added after the list in the mapped order. A path given twice, or both USB and mapped, is
    // probed once.
    const Case cases[] = {
        {"by default the USB ports", {}, false, {dev + "ttyACM0", dev + "ttyUSB0"}},
        {"--all: every listed port", {}, true, {dev + "ttyACM0", dev + "ttyS0", dev + "ttyS1", dev + "ttyUSB0"}},
        {"a mapped UART in its place, a mapped device not listed after the list",
         {"/dev/ttyAMA0", dev + "ttyS1"},
         false,
         {dev + "ttyACM0", dev + "ttyS1", dev + "ttyUSB0", "/dev/ttyAMA0"}},
        {"a port both USB and mapped, twice, is probed once",
         {dev + "ttyUSB0", dev + "ttyUSB0"},
         true,
         {dev + "ttyACM0", dev + "ttyS0", dev + "ttyS1", dev + "ttyUSB0"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tavrelo::adapter::DefaultProbePaths(ports, c.mapped, c.all), c.probed) << c.what;
}

// A station's watch over the ports: a USB adapter plugged in, pulled, and
// plugged in again, each seen as it happens.
TEST(SerialPorts, AWatchSeesAUsbPortComeAndGo) {
    tavrelo::test::TempDir temp{"tavrelo-sysfs-"};
    FakeSysfs sys(temp.Path());
    sys.Dir("sys/devices/platform/serial8250");
    sys.Tty("ttyS0", "devices/platform/serial8250/tty/ttyS0", "devices/platform/serial8250");
    sys.File("sys/devices/platform/serial8250/tty/ttyS0/type", "4");
    // The watch is built over the listing at the temporary root. Each Poll reports the ports that
    // appeared and that went away since the poll before.
    tavrelo::adapter::PortWatch watch(tavrelo::adapter::ListedUsbAndMappedPorts(temp.Path().string()));
    const std::string usb0 = (temp.Path() / "dev/ttyUSB0").string();
    auto plugIn = [&] {
        sys.File("sys/devices/usb/1-1/idVendor", "0403");
        sys.Dir("sys/devices/usb/1-1/1-1:1.0/ttyUSB0");
        sys.Tty("ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0", "devices/usb/1-1/1-1:1.0/ttyUSB0");
    };
    auto pull = [&] {
        // Pulling removes all three things the listing relies on: the class link, the USB device
        // folders and the dev node.
        fs::remove(temp.Path() / "sys/class/tty/ttyUSB0");
        fs::remove_all(temp.Path() / "sys/devices/usb");
        fs::remove(temp.Path() / "dev/ttyUSB0");
    };
    auto poll = watch.Poll();
    EXPECT_TRUE(poll.appeared.empty()) << "a built-in UART is not watched";
    plugIn();
    poll = watch.Poll();
    EXPECT_EQ(poll.appeared, std::vector<std::string>{usb0});
    // A port already reported is not reported again while it stays, only after it has gone and
    // come back, as the last poll shows.
    EXPECT_TRUE(watch.Poll().appeared.empty()) << "seen once, not at every look";
    pull();
    poll = watch.Poll();
    EXPECT_EQ(poll.gone, std::vector<std::string>{usb0});
    plugIn();
    EXPECT_EQ(watch.Poll().appeared, std::vector<std::string>{usb0});
}
