/*
 * Finds the serial ports of a Linux machine through sysfs, sorts them by device name with digit
 * runs compared as numbers, and appends ports named in an environment variable. Separate helpers
 * turn a device list plus known states into choices, recognise "busy" error texts, and open a port
 * under one process-wide lock. The probe part asks for the state of each port on its own thread,
 * so a port that hangs cannot hold a scan past its timeout. An unanswered job stays in `_jobs` for
 * the next scan, while answered or unwanted ones move to `_retired` until their threads have
 * finished.
 */
#include "serial/ports.h"

#include "paths.h"
#include "text_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace nv {
namespace {

// Keep these in lower case: is_busy_message() lowers the text, not the markers.
constexpr const char* BUSY_MARKERS[] = {
    "access is denied", "permission", "sharing violation", "in use", "busy", "拒绝访问", "占用", "being used",
};

// Every open of a port in this process happens under this lock.
std::mutex& comm_lock()
{
    static std::mutex lock;
    return lock;
}

// ---- sysfs listing ----

std::optional<QString> read_attribute(const QString& path)
{
    // A file that is absent, unreadable or blank gives nullopt in each case, so callers need no
    // separate check for an empty value.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = strip(QString::fromUtf8(file.read(4096)));
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<int> read_hex_attribute(const QString& path)
{
    const auto text = read_attribute(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // The text is read as base 16 without needing a prefix: "1a86" gives 6790.
    const int value = text->toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The node under /dev: DEVNAME of the uevent, else the class entry's name
// ('!' stands for '/' there).
QString device_node(const QString& entry_dir, const QString& name)
{
    QFile uevent(entry_dir + QStringLiteral("/uevent"));
    if (uevent.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : uevent.read(16384).split('\n')) {
            // The prefix is 8 bytes long, so "DEVNAME=ttyUSB0" becomes "/dev/ttyUSB0".
            if (line.startsWith("DEVNAME="))
                return QStringLiteral("/dev/") + QString::fromUtf8(line.mid(8));
        }
    }
    return QStringLiteral("/dev/") + QString(name).replace(QLatin1Char('!'), QLatin1Char('/'));
}

// The kernel keeps UART slots (ttyS0..ttyS31) whether or not a UART answers
// there; serial-core marks an empty slot with port type 0.
bool is_empty_uart_slot(const QString& entry_dir)
{
    // A driver without a `type` attribute yields nullopt, which differs from "0", so its port
    // stays in the list.
    return read_attribute(entry_dir + QStringLiteral("/type")) == QStringLiteral("0");
}

// Fills the USB fields from the nearest USB device above the tty's device.
void add_usb_details(const QString& device_dir, PortInfo& info)
{
    QString below;  // the path component just under `dir`
    // `below` must take the name of `dir` before `dir` moves to its parent. From
    // .../1-1.2/1-1.2:1.0/ttyUSB0 the walk reaches 1-1.2, where idVendor exists, with `below`
    // holding "1-1.2:1.0".
    for (QString dir = device_dir; dir.size() > 1;
         below = QFileInfo(dir).fileName(), dir = QFileInfo(dir).path()) {
        const QString base = dir + QLatin1Char('/');
        if (!QFileInfo::exists(base + QStringLiteral("idVendor")))
            continue;
        info.vid = read_hex_attribute(base + QStringLiteral("idVendor"));
        info.pid = read_hex_attribute(base + QStringLiteral("idProduct"));
        info.serial_number = read_attribute(base + QStringLiteral("serial"));
        info.description = read_attribute(base + QStringLiteral("product")).value_or(QString());
        if (below.contains(QLatin1Char(':')))  // the interface, "1-1.2:1.0"
            info.location = below;
        // Stop at the first match: a hub further up has an idVendor too and would overwrite the
        // adapter's details.
        return;
    }
}

bool is_ascii_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The run of digits at `at`, without leading zeros; `at` moves past it.
QStringView digit_run(QStringView text, qsizetype& at)
{
    const qsizetype start = at;
    while (at < text.size() && is_ascii_digit(text[at]))
        ++at;
    QStringView run = text.sliced(start, at - start);
    // One digit is kept, so "000" becomes "0" and not an empty run.
    while (run.size() > 1 && run.front() == QLatin1Char('0'))
        run = run.sliced(1);
    return run;
}

// Runs of digits compare by value, so ttyUSB2 comes before ttyUSB10.
bool natural_less(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
            const QStringView x = digit_run(a, i);
            const QStringView y = digit_run(b, j);
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // as text. No conversion takes place, so a long run cannot overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int order = x.compare(y); order != 0)
                return order < 0;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One text has run out, so the one with less left comes first: "ttyS" before "ttyS0". Equal
    // texts give false, as a sort's ordering requires.
    return a.size() - i < b.size() - j;
}

void sort_by_device(std::vector<PortInfo>& ports)
{
    // Names such as "tty01" and "tty1" count as equal here; the stable sort keeps them in listing
    // order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortInfo& a, const PortInfo& b) { return natural_less(a.device, b.device); });
}

}  // namespace

std::vector<PortInfo> sysfs_ports(const QString& tty_class_dir)
{
    std::vector<PortInfo> ports;
    const QDir dir(tty_class_dir);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString entry = dir.absoluteFilePath(name);
        const QFileInfo device(entry + QStringLiteral("/device"));
        // Virtual terminals and pseudo-terminals have no device behind them.
        if (!device.exists() || is_empty_uart_slot(entry))
            continue;
        PortInfo info;
        info.device = device_node(entry, name);
        // The link is resolved first because the walk upwards must follow the real device tree;
        // the parents of the class path do not lead to the USB device.
        add_usb_details(device.canonicalFilePath(), info);
        ports.push_back(std::move(info));
    }
    sort_by_device(ports);
    return ports;
}

std::vector<PortInfo> list_ports()
{
    std::vector<PortInfo> ports = sysfs_ports(QStringLiteral("/sys/class/tty"));
    const QString extra = env_value("KELDRIN_EXTRA_PORTS");
    for (const QString& device : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // The check covers the extras already added, so a name repeated in the variable appears
        // once. Extras keep their given order after the sorted ports.
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const PortInfo& p) { return p.device == device; });
        if (!listed && !is_blank(device))
            ports.push_back(PortInfo{device, QString(), {}, {}, {}, {}});
    }
    return ports;
}

std::vector<DeviceEntry> enumerate_devices()
{
    std::vector<DeviceEntry> devices;
    for (const PortInfo& port : list_ports())
        devices.push_back({port.device, port.description});
    return devices;
}

bool is_busy_message(const QString& text)
{
    // Markers match anywhere in the text: "Device or resource busy" matches "busy". A permission
    // error counts as busy too.
    const QString lower = text.toLower();
    return std::any_of(std::begin(BUSY_MARKERS), std::end(BUSY_MARKERS),
                       [&](const char* marker) { return lower.contains(QString::fromUtf8(marker)); });
}

PortState state_of(const QString& device, const PortSet& ours, const PortStates& cache)
{
    // Our own ports are checked first, so a stale cached state cannot hide that we hold one.
    if (ours.contains(device))
        return PortState::ours;
    return cache.value(device, PortState::unknown);
}

std::vector<PortChoice> build_choices(const std::vector<DeviceEntry>& devices, const PortSet& ours,
                                      const PortStates& cache)
{
    std::vector<PortChoice> choices;
    for (const DeviceEntry& entry : devices) {
        const PortState state = state_of(entry.device, ours, cache);
        // Only ports known to be missing are dropped; one not yet probed is unknown and stays
        // selectable.
        if (state != PortState::missing)
            choices.push_back({entry.device, entry.description, state});
    }
    return choices;
}

std::unique_ptr<SerialPort> open_serial(const PortConfig& cfg)
{
    const std::lock_guard lock(comm_lock());
    return TermiosPort::open(cfg);
}

// ---- PortProbe ----

struct PortProbe::ProbeJob {
    // Shared with the probe thread, which may outlive a scan.
    struct Result {
        // `state` is written before `done`, so a reader that sees `done` set also sees the final
        // answer.
        std::atomic<PortState> state{PortState::unknown};
        std::atomic<bool> done{false};
    };
    std::shared_ptr<Result> result = std::make_shared<Result>();
    std::unique_ptr<QThread> thread;

    ~ProbeJob()
    {
        // A QThread must not be destroyed while it runs, so destroying a job blocks until its
        // probe returns.
        if (thread)
            thread->wait();
    }
};

PortProbe::PortProbe(double timeout, Probe probe) : timeout(timeout), _probe(std::move(probe)) {}

PortProbe::~PortProbe() { close(); }

PortProbe::JobPtr PortProbe::start_job(const QString& device)
{
    auto job = std::make_unique<ProbeJob>();
    // The thread gets its own copies of the probe and the device name and a share of the result,
    // so it touches no member of PortProbe.
    job->thread.reset(QThread::create([result = job->result, probe = _probe, device] {
        result->state = probe_or_unknown(probe, device);
        result->done = true;
    }));
    job->thread->setObjectName(QStringLiteral("port-probe-") + device);
    job->thread->start();
    return job;
}

// Holds a job whose thread may still be running, since destroying it here would make the scan
// wait.
void PortProbe::retire(JobPtr job) { _retired.push_back(std::move(job)); }

void PortProbe::reap()
{
    std::erase_if(_retired, [](const JobPtr& job) { return job->thread->isFinished(); });
}

// `_jobs` and `_retired` are used without a lock, so calls to scan() and close() must not overlap.
// Ports in `ours` are left out of the result.
PortStates PortProbe::scan(const std::vector<DeviceEntry>& devices, const PortSet& ours)
{
    reap();
    QStringList wanted;
    for (const DeviceEntry& entry : devices) {
        if (!ours.contains(entry.device) && !wanted.contains(entry.device))
            wanted << entry.device;
    }
    for (auto it = _jobs.begin(); it != _jobs.end();) {
        if (wanted.contains(it->first)) {
            ++it;
        } else {
            retire(std::move(it->second));
            it = _jobs.erase(it);
        }
    }
    // A job left from an earlier scan is still running; its answer serves this one.
    for (const QString& device : wanted) {
        // All jobs start before the first wait, so they share one deadline: four hanging ports
        // with a timeout of 0.5 cost about 0.5 s, not 2 s.
        if (!_jobs.contains(device))
            _jobs.emplace(device, start_job(device));
    }

    using namespace std::chrono;
    // NaN would pass through clamp and cannot be converted to clock ticks, so it counts as 0. The
    // upper bound does the same service for infinity.
    const double budget = std::clamp(std::isnan(timeout) ? 0.0 : timeout, 0.0, 3600.0);
    const auto deadline = steady_clock::now()
                          + duration_cast<steady_clock::duration>(duration<double>(budget));
    PortStates states;
    for (const QString& device : wanted) {
        const auto found = _jobs.find(device);
        const ProbeJob::Result& result = *found->second->result;
        // Checked every 10 ms, never sleeping past the deadline.
        for (auto now = steady_clock::now(); !result.done && now < deadline; now = steady_clock::now())
            std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(10), deadline - now));
        // Past the deadline the remaining devices are still looked at once, so answers that are
        // ready get collected even if an earlier port used up the time.
        if (!result.done) {
            states.insert(device, PortState::unknown);  // its question stays open
            continue;
        }
        states.insert(device, result.state);
        retire(std::move(found->second));
        _jobs.erase(found);
    }
    return states;
}

// Blocks until every probe thread has ended, however long that takes, regardless of `timeout`. A
// second call finds both containers empty and does nothing.
void PortProbe::close()
{
    _jobs.clear();
    _retired.clear();
}

}  // namespace nv
