// Port listing, port states, the probe protocol and PortProbe's threads.
#include "serial/ports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace nv {
namespace {

// ---- listing ----

// A sysfs look-alike: class entries are links into a device tree, as in /sys.
class FakeSysfs {
public:
    FakeSysfs() { QDir(root()).mkpath(QStringLiteral("class/tty")); }

    QString root() const { return _dir.path(); }
    QString class_dir() const { return root() + QStringLiteral("/class/tty"); }

    // A device folder with attribute files.
    void device(const QString& path, const std::map<QString, QString>& attributes = {})
    {
        // mkpath creates missing parents too, so a test may name a deep folder such as an
        // interface before, or without, naming the folders above it.
        QDir(root()).mkpath(QStringLiteral("devices/") + path);
        for (const auto& [name, value] : attributes)
            write(QStringLiteral("devices/") + path + QLatin1Char('/') + name, value);
    }

    // The tty class entry `name` under `parent`; `device` is the folder its
    // device link points to (none for a virtual terminal).
    void tty(const QString& parent, const QString& name, const QString& device,
             const std::map<QString, QString>& attributes = {})
    {
        // The entry is built under the device tree first and only then linked from class/tty. A
        // reader that follows the class link can therefore climb from the tty to its interface and
        // on to the USB device holding idVendor.
        const QString entry = QStringLiteral("devices/") + parent + QStringLiteral("/tty/") + name;
        QDir(root()).mkpath(entry);
        for (const auto& [attribute, value] : attributes)
            write(entry + QLatin1Char('/') + attribute, value);
        // An empty `device` leaves the link out, which is how the virtual terminal tty0 is set up
        // in the listing test.
        if (!device.isEmpty())
            link(root() + QStringLiteral("/devices/") + device, entry + QStringLiteral("/device"));
        link(root() + QLatin1Char('/') + entry, QStringLiteral("class/tty/") + name);
    }

private:
    void write(const QString& relative, const QString& text)
    {
        // The added newline mimics sysfs, whose attribute files end with one. The listing has to
        // trim it, because the tests expect a serial number of "0001" and not "0001" plus a line
        // break.
        QFile file(root() + QLatin1Char('/') + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8() + '\n');
    }
    void link(const QString& target, const QString& relative)
    {
        // Both paths are absolute, so the links resolve from any working directory. The call also
        // fails if the link already exists, so one tree cannot hold two ttys of the same name.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(root() + QLatin1Char('/') + relative).constData()),
                  0);
    }

    QTemporaryDir _dir;
};

TEST(SysfsPorts, ListsUsbAndRealUartPortsInNaturalOrder)
{
    FakeSysfs sys;
    const QString hub = QStringLiteral("pci0000:00/usb1/1-1");
    // This adapter has every attribute set. Its tty has the serial-driver layout, where the device
    // link ends in a ttyUSB10 folder one level below the interface 1-1.2:1.0.
    sys.device(hub + QStringLiteral("/1-1.2"), {{"idVendor", "10c4"},
                                                {"idProduct", "ea60"},
                                                {"serial", "0001"},
                                                {"product", "CP2102 USB to UART Bridge Controller"}});
    sys.device(hub + QStringLiteral("/1-1.2/1-1.2:1.0"), {{"bInterfaceNumber", "00"}});
    sys.device(hub + QStringLiteral("/1-1.2/1-1.2:1.0/ttyUSB10"));
    sys.tty(hub + QStringLiteral("/1-1.2/1-1.2:1.0/ttyUSB10"), QStringLiteral("ttyUSB10"),
            hub + QStringLiteral("/1-1.2/1-1.2:1.0/ttyUSB10"), {{"uevent", "MAJOR=188\nDEVNAME=ttyUSB10"}});
    sys.device(hub + QStringLiteral("/1-1.3"),
               {{"idVendor", "0403"}, {"idProduct", "6001"}, {"product", "FT232R USB UART"}});
    sys.device(hub + QStringLiteral("/1-1.3/1-1.3:1.0/ttyUSB2"));
    sys.tty(hub + QStringLiteral("/1-1.3/1-1.3:1.0/ttyUSB2"), QStringLiteral("ttyUSB2"),
            hub + QStringLiteral("/1-1.3/1-1.3:1.0/ttyUSB2"));
    // A CDC-ACM tty hangs directly under its USB interface.
    sys.device(hub + QStringLiteral("/1-1.4"), {{"idVendor", "2341"}, {"idProduct", "0043"}});
    sys.device(hub + QStringLiteral("/1-1.4/1-1.4:1.0"));
    sys.tty(hub + QStringLiteral("/1-1.4/1-1.4:1.0"), QStringLiteral("ttyACM0"),
            hub + QStringLiteral("/1-1.4/1-1.4:1.0"));
    sys.device(QStringLiteral("pnp0/00:01"));
    // The two UARTs differ only in their place and their `type` attribute. Type 4 is listed as a
    // real port, while type 0 keeps ttyS1 out of the result.
    sys.tty(QStringLiteral("pnp0/00:01"), QStringLiteral("ttyS0"), QStringLiteral("pnp0/00:01"),
            {{"type", "4"}});
    sys.device(QStringLiteral("platform/serial8250"));
    sys.tty(QStringLiteral("platform/serial8250"), QStringLiteral("ttyS1"),
            QStringLiteral("platform/serial8250"), {{"type", "0"}});
    sys.tty(QStringLiteral("virtual"), QStringLiteral("tty0"), QString());

    const std::vector<PortInfo> ports = sysfs_ports(sys.class_dir());

    QStringList devices;
    for (const PortInfo& port : ports)
        devices << port.device;
    // Seven steps of plain text order would put ttyUSB10 before ttyUSB2; natural order compares 2
    // with 10 as numbers. Of the six entries made, ttyS1 drops out for its type and tty0 for its
    // missing device link, which leaves four.
    EXPECT_EQ(devices, (QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
    ASSERT_EQ(ports.size(), 4u);

    const PortInfo& acm = ports[0];
    EXPECT_EQ(acm.vid, 0x2341);
    EXPECT_EQ(acm.pid, 0x0043);
    // Without a `product` file the description is empty text, but without a `serial` file the
    // serial number is nullopt. Callers have to tell the two kinds of absence apart.
    EXPECT_EQ(acm.description, QString());
    EXPECT_EQ(acm.serial_number, std::nullopt);
    // The location is the name of the USB interface folder, not of the device 1-1.4 above it. It
    // comes out in the same form for ttyUSB10, although that port's device link points one level
    // deeper.
    EXPECT_EQ(acm.location, QStringLiteral("1-1.4:1.0"));

    const PortInfo& uart = ports[1];
    EXPECT_EQ(uart.description, QString());
    // No folder above pnp0/00:01 carries USB ids, so the USB fields stay unset and are not
    // reported as zero.
    EXPECT_EQ(uart.vid, std::nullopt);
    EXPECT_EQ(uart.location, std::nullopt);

    const PortInfo& cp2102 = ports[3];
    EXPECT_EQ(cp2102.description, QStringLiteral("CP2102 USB to UART Bridge Controller"));
    EXPECT_EQ(cp2102.vid, 0x10c4);
    EXPECT_EQ(cp2102.pid, 0xea60);
    EXPECT_EQ(cp2102.serial_number, QStringLiteral("0001"));
    EXPECT_EQ(cp2102.location, QStringLiteral("1-1.2:1.0"));
}

TEST(SysfsPorts, MissingFolderListsNothing)
{
    EXPECT_TRUE(sysfs_ports(QStringLiteral("/nonexistent/class/tty")).empty());
}

class ExtraPorts : public testing::Test {
protected:
    // The environment belongs to the whole test program, so the variable is removed even when an
    // assertion ends the test early. Otherwise the extra ports would show up in later listings.
    ~ExtraPorts() override { qunsetenv("KELDRIN_EXTRA_PORTS"); }
};

TEST_F(ExtraPorts, AreAddedOnceAfterTheSystemPorts)
{
    // The baseline must hold system ports only, even if the variable was set when the test program
    // started. The expected count and the indexes below are measured from it.
    qunsetenv("KELDRIN_EXTRA_PORTS");
    const std::vector<PortInfo> system = list_ports();
    // Split at the colons this gives a, an empty piece, a blank piece, b and a again. The empty
    // and blank pieces and the second a are dropped, so two ports remain. A system port named once
    // more, when there is one, adds nothing either.
    QString extra = QStringLiteral("/tmp/pair/a:: :/tmp/pair/b:/tmp/pair/a");
    if (!system.empty())
        extra += QLatin1Char(':') + system.front().device;
    qputenv("KELDRIN_EXTRA_PORTS", extra.toUtf8());

    const std::vector<PortInfo> ports = list_ports();

    ASSERT_EQ(ports.size(), system.size() + 2);
    EXPECT_EQ(ports[system.size()].device, QStringLiteral("/tmp/pair/a"));
    EXPECT_EQ(ports[system.size() + 1].device, QStringLiteral("/tmp/pair/b"));
    EXPECT_EQ(ports.back().description, QString());
    EXPECT_EQ(ports.back().vid, std::nullopt);
    const std::vector<DeviceEntry> devices = enumerate_devices();
    // Both functions must agree on the number of ports and keep the extra ones last.
    ASSERT_EQ(devices.size(), ports.size());
    EXPECT_EQ(devices.back().device, QStringLiteral("/tmp/pair/b"));
}

// ---- states and choices ----

TEST(PortStates, BusyMessages)
{
    // The wordings cover several platforms and languages. A refused permission counts as busy,
    // while a missing device, a lost connection or an empty text does not, so those cannot be
    // mistaken for a port held by someone else.
    const std::pair<const char*, bool> cases[] = {
        {"could not open port /dev/ttyUSB0: Device or resource busy", true},
        {"could not open port /dev/ttyUSB0: Permission denied", true},
        {"Access is denied.", true},
        {"SHARING VIOLATION", true},
        {"port in use", true},
        {"the file is being used by another process", true},
        {"PermissionError(13, '拒绝访问。')", true},
        {"端口已被占用", true},
        {"could not open port /dev/ttyUSB0: No such file or directory", false},
        {"hardware flow control was not enabled", false},
        {"device disconnected", false},
        {"", false},
    };
    for (const auto& [text, busy] : cases)
        EXPECT_EQ(is_busy_message(QString::fromUtf8(text)), busy) << text;
}

TEST(PortStates, ChoicesTakeStatesFromOursThenTheCacheAndDropMissingPorts)
{
    const std::vector<DeviceEntry> devices = {
        {"/dev/ttyUSB0", "CP2102"}, {"/dev/ttyUSB1", ""}, {"/dev/ttyUSB2", ""}, {"/dev/ttyS0", ""}};
    // ttyUSB0 is in both sets on purpose: the cache calls it busy, yet a port we hold ourselves
    // must show as ours. ttyS0 is in neither, which gives unknown.
    const PortSet ours = {"/dev/ttyUSB0"};
    const PortStates cache = {{"/dev/ttyUSB0", PortState::busy},
                              {"/dev/ttyUSB1", PortState::missing},
                              {"/dev/ttyUSB2", PortState::free}};

    EXPECT_EQ(state_of("/dev/ttyUSB0", ours, cache), PortState::ours);
    EXPECT_EQ(state_of("/dev/ttyUSB1", ours, cache), PortState::missing);
    EXPECT_EQ(state_of("/dev/ttyS0", ours, cache), PortState::unknown);

    const std::vector<PortChoice> choices = build_choices(devices, ours, cache);
    // state_of still reports ttyUSB1 as missing, but build_choices leaves it out. The other three
    // keep the order of the device list.
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].device, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(choices[0].description, QStringLiteral("CP2102"));
    EXPECT_EQ(choices[0].state, PortState::ours);
    EXPECT_EQ(choices[1].device, QStringLiteral("/dev/ttyUSB2"));
    EXPECT_EQ(choices[1].state, PortState::free);
    EXPECT_EQ(choices[2].device, QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(choices[2].state, PortState::unknown);
}

TEST(PortStates, Texts)
{
    EXPECT_EQ(state_text(PortState::ours), QStringLiteral("ours"));
    EXPECT_EQ(state_text(PortState::free), QStringLiteral("free"));
    EXPECT_EQ(state_text(PortState::busy), QStringLiteral("busy"));
    EXPECT_EQ(state_text(PortState::missing), QStringLiteral("missing"));
    EXPECT_EQ(state_text(PortState::unknown), QStringLiteral("unknown"));
}

// ---- the probe protocol ----

TEST(ServeProbe, AnswersEveryLineUntilInputEnds)
{
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("present"));
    QFile file(present);
    // Opening for writing creates the file, and an ordinary file is enough to be answered with
    // "free". The path `absent` is never created.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString absent = dir.filePath(QStringLiteral("absent"));

    struct Case {
        QString device;
        std::string input;
        std::string output;
    };
    // Each line gets one answer whatever it says, with either line ending, and a last line without
    // an ending counts too: the first input has three lines and gets three answers. Empty input
    // gets none, and 100000 characters without a break are still one line.
    const Case cases[] = {
        {absent, "probe\nprobe\r\nanything", "missing\nmissing\nmissing\n"},
        {absent, "", ""},
        {absent, std::string(100000, 'x'), "missing\n"},
        {present, "probe\n", "free\n"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        serve_probe(c.device, in, out);
        EXPECT_EQ(out.str(), c.output) << c.input.substr(0, 20);
    }
}

// ---- PortProbe ----

// Holds probes back until opened; opened at the latest when it goes away.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    // The predicate covers a gate opened before the wait began as well as spurious wake-ups. The
    // flag is never cleared, so once opened the gate lets every later probe through at once.
    void pass()
    {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

// Opens the gate on every way out of a test, a failed assertion included, so that no probe thread
// stays blocked in pass().
struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->open(); }
};

// Records which devices were probed, and on which thread.
class ProbeLog {
public:
    // Called on the probe threads, possibly several at once, while the test reads the lists from
    // its own thread; hence the lock here and the copies handed out by the readers.
    void add(const QString& device)
    {
        const std::lock_guard lock(_mutex);
        _devices << device;
        _threads << QThread::currentThread()->objectName();
    }
    QStringList devices() const
    {
        const std::lock_guard lock(_mutex);
        return _devices;
    }
    QStringList threads() const
    {
        const std::lock_guard lock(_mutex);
        return _threads;
    }

private:
    mutable std::mutex _mutex;
    QStringList _devices;
    QStringList _threads;
};

std::vector<DeviceEntry> entries(const QStringList& devices)
{
    std::vector<DeviceEntry> list;
    for (const QString& device : devices)
        list.push_back({device, QString()});
    return list;
}

TEST(PortProbe, ProbesEveryPortButOursOnItsOwnThread)
{
    auto log = std::make_shared<ProbeLog>();
    // The log is captured as a shared pointer by value, so it lives as long as the probe function
    // does. The answer depends on the last character: ttyUSB1 is busy and ttyUSB0 is free.
    PortProbe probe(0.2, [log](const QString& device) {
        log->add(device);
        return device.endsWith(QLatin1Char('1')) ? PortState::busy : PortState::free;
    });

    const PortStates states = probe.scan(entries({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS0"}),
                                         PortSet{"/dev/ttyS0"});

    // Our own port is not merely left unprobed, it has no entry in the result at all.
    EXPECT_EQ(states, (PortStates{{"/dev/ttyUSB0", PortState::free}, {"/dev/ttyUSB1", PortState::busy}}));
    // The probes run side by side and may log in either order, so both lists are sorted before
    // they are compared.
    QStringList probed = log->devices();
    probed.sort();
    EXPECT_EQ(probed, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    QStringList threads = log->threads();
    threads.sort();
    EXPECT_EQ(threads, (QStringList{"port-probe-/dev/ttyUSB0", "port-probe-/dev/ttyUSB1"}));
}

TEST(PortProbe, FailingProbeIsUnknown)
{
    // An exception on a probe thread would end the program if it got out of the thread. The scan
    // has to turn it into a state instead.
    PortProbe probe(0.2, [](const QString&) -> PortState { throw std::runtime_error("driver"); });
    EXPECT_EQ(probe.scan(entries({"/dev/ttyUSB0"}), {}), (PortStates{{"/dev/ttyUSB0", PortState::unknown}}));
}

TEST(PortProbe, LateAnswerServesTheNextScanWithoutAskingAgain)
{
    auto gate = std::make_shared<Gate>();
    auto log = std::make_shared<ProbeLog>();
    PortProbe probe(0.05, [gate, log](const QString& device) {
        log->add(device);
        if (device == QLatin1String("/dev/slow"))
            gate->pass();
        return PortState::busy;
    });
    // Declared after the probe and therefore destroyed before it, so the gate is already open when
    // the PortProbe goes away with a thread still waiting.
    const OpenOnExit release{gate};
    const auto devices = entries({"/dev/slow", "/dev/quick"});

    EXPECT_EQ(probe.scan(devices, {}),
              (PortStates{{"/dev/slow", PortState::unknown}, {"/dev/quick", PortState::busy}}));
    gate->open();
    // The first scan gives up on the slow port after 0.05 s. The second gets a generous limit
    // because the released thread still needs a moment to hand in its answer.
    probe.timeout = 5.0;
    EXPECT_EQ(probe.scan(devices, {}),
              (PortStates{{"/dev/slow", PortState::busy}, {"/dev/quick", PortState::busy}}));
    // The slow port was asked once and its late answer served the second scan. The quick port had
    // already delivered its answer, so it was asked afresh in each scan.
    EXPECT_EQ(log->devices().count(QStringLiteral("/dev/slow")), 1);
    EXPECT_EQ(log->devices().count(QStringLiteral("/dev/quick")), 2);
}

TEST(PortProbe, PortThatLeavesTheListIsForgotten)
{
    auto gate = std::make_shared<Gate>();
    auto log = std::make_shared<ProbeLog>();
    PortProbe probe(0.05, [gate, log](const QString& device) {
        log->add(device);
        if (device == QLatin1String("/dev/slow"))
            gate->pass();
        return PortState::free;
    });
    const OpenOnExit release{gate};

    EXPECT_EQ(probe.scan(entries({"/dev/slow"}), {}), (PortStates{{"/dev/slow", PortState::unknown}}));
    // The stuck probe of a port no longer listed holds nothing up.
    probe.timeout = 5.0;
    EXPECT_EQ(probe.scan(entries({"/dev/quick"}), {}), (PortStates{{"/dev/quick", PortState::free}}));
    gate->open();
    // Listed again, the port gets a new question.
    EXPECT_EQ(probe.scan(entries({"/dev/slow"}), {}), (PortStates{{"/dev/slow", PortState::free}}));
    // The first question was dropped when the port left the list, so its answer is not used for
    // the third scan. The gate is open by then and the second question returns without blocking.
    EXPECT_EQ(log->devices().count(QStringLiteral("/dev/slow")), 2);
}

}  // namespace
}  // namespace nv
