// The termios port and the busy test on real pseudo-terminals: pairs this test
// makes itself (its master end is never read unless a test says so) and socat
// pairs as the end-to-end rig uses them.
#include "pty_support.h"
#include "serial/ports.h"
#include "serial/socat_pair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

// Exercises opening, reading, writing and closing a termios serial port on pseudo-terminals, and
// checks how ports are judged free, busy or missing. Tests with a Pty hold the master end and pass
// the slave's path to open_serial(), so what goes in at one end can be compared at the other. The
// SocatPort fixture puts a socat process between the two ends instead, which can be killed to play
// a lost device. Child supplies other processes that hold a port or lend a live pid. Failures are
// compared by exact text through error_of().
extern char** environ;

namespace nv {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair; the slave is the port under test.
class Pty {
public:
    Pty()
    {
        // O_NONBLOCK keeps the test from hanging on the master, O_NOCTTY keeps the pair from
        // becoming the controlling terminal, and O_CLOEXEC keeps spawned children from inheriting
        // the master.
        _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        // The slave cannot be opened until grantpt() and unlockpt() have run on the master.
        if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0
            || ::ptsname_r(_master, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        _slave = QString::fromLocal8Bit(name);
    }
    // Closing the master hangs up the slave. Ports are declared after their Pty, so they are
    // destroyed before this runs.
    ~Pty() { ::close(_master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return _master; }
    const QString& slave() const { return _slave; }

private:
    int _master = -1;
    QString _slave;
};

// A child process, killed and reaped when it goes away.
class Child {
public:
    // `hold` is opened on the child's descriptor 3 before it runs.
    explicit Child(const std::vector<std::string>& argv, const QString& hold = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Kept in a named variable so that constData() stays valid until the spawn below.
        const QByteArray path = QFile::encodeName(hold);
        if (!hold.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 3, path.constData(), O_RDWR | O_NOCTTY, 0);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // The list must end in a null pointer. The others point into the strings of argv, so argv
        // must outlive the spawn call, and it needs at least one entry because args[0] names the
        // program.
        args.push_back(nullptr);
        // posix_spawnp() returns the error number instead of setting errno, and it searches PATH
        // for a bare name such as "sleep".
        const int rc = ::posix_spawnp(&_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("spawn failed");
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return _pid; }
    // Waiting after the kill matters twice: no zombie stays behind, and the child's descriptors
    // are closed by the time this returns, so a port it held can be probed at once. Calling it
    // again does nothing.
    void end()
    {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
        // From here on pid() gives -1, and the destructor cannot signal a pid the system may have
        // handed out again.
        _pid = -1;
    }

private:
    pid_t _pid = -1;
};

// Fields not set here keep the defaults of PortConfig.
PortConfig config_for(const QString& device, int baud = 115200, const char* flow = "none")
{
    PortConfig cfg;
    cfg.port = device;
    cfg.baud = baud;
    cfg.flow = QLatin1String(flow);
    return cfg;
}

// Reads from the port until `size` bytes came or the port stays silent.
QByteArray read_port(SerialPort& port, qsizetype size)
{
    QByteArray got;
    // Each pass asks only for the bytes still missing, so the result never outgrows `size` unless
    // the port returns too many. The outcome of eventually() is dropped: a short result goes back
    // as it is and fails the caller's comparison.
    eventually([&] {
        got += port.read(size - got.size());
        return got.size() >= size;
    });
    return got;
}

// Makes bytes that reveal lost, repeated or swapped blocks. Index 1 gives 7 and index 255 gives
// 249 (1785 mod 256); index 256 gives 1 where index 0 gave 0, since each block of 256 is shifted
// by one. The sequence repeats after 65536 bytes.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// The text of the error a call ends with, or nullopt when it returns.
std::optional<QString> error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SerialError& error) {
        // Only SerialError is turned into a text; any other exception passes through. A call that
        // returns gives nullopt, which never equals an expected text.
        return error.text();
    }
    return std::nullopt;
}

const QString NOT_OPEN = QStringLiteral("port is not open");
const QString LOST = QStringLiteral("device disconnected");

// ---- the termios port on a pair of its own ----

// The kernel's termios with the speeds as numbers (TCGETS2), to see which rate
// the driver was really given.
struct KernelTermios2 {
    // The fields add up to 16 + 1 + 19 + 8 = 44 bytes. The order and widths must match the
    // kernel's, because the ioctl fills this memory directly.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
// _IOR() encodes the size in the request number, so another size would ask the driver for a
// different request.
static_assert(sizeof(KernelTermios2) == 44);

TEST(TermiosPort, EveryBaudRateReachesTheDriver)
{
    const int rates[] = {1200,   2400,   4800,   9600,   19200,   38400,  57600,
                         115200, 230400, 460800, 921600, 1000000, 2000000};
    Pty pty;
    // Opened before the port so its exclusive mode does not shut this view out.
    const int view = ::open(QFile::encodeName(pty.slave()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(view, 0);
    for (const int rate : rates) {
        auto port = open_serial(config_for(pty.slave(), rate));
        KernelTermios2 kernel{};
        // Termios settings belong to the terminal, not to a descriptor, so `view` sees what the
        // port set through its own.
        ASSERT_EQ(::ioctl(view, _IOR('T', 0x2A, KernelTermios2), &kernel), 0);
        // These speeds are plain numbers, so 115200 is compared as 115200 and not as the constant
        // B115200.
        EXPECT_EQ(kernel.c_ospeed, static_cast<speed_t>(rate));
        EXPECT_EQ(kernel.c_ispeed, static_cast<speed_t>(rate));
        EXPECT_EQ(kernel.c_cc[VMIN], 0);
        EXPECT_EQ(kernel.c_lflag & (ICANON | ECHO), 0u);
    }
    ::close(view);
}

TEST(TermiosPort, HardwareFlowOnAPseudoTerminalTakesEffectAndIgnoresModemLines)
{
    Pty pty;
    PortConfig cfg = config_for(pty.slave(), 115200, "hardware");
    // A pseudo-terminal has no modem lines, so asking for DTR off must not make the open fail
    // either.
    cfg.dtr = false;
    const auto port = TermiosPort::open(cfg);
    EXPECT_TRUE(port->settings().c_cflag & CRTSCTS);
    EXPECT_EQ(error_of([&] {
                  port->set_rts(false);
                  port->set_dtr(true);
              }),
              std::nullopt);
}

TEST(TermiosPort, ReadsWhatThePeerWroteAndCountsTheInputQueue)
{
    Pty pty;
    const auto port = open_serial(config_for(pty.slave()));
    EXPECT_EQ(port->read(16), QByteArray());  // nothing came within the wait

    // The explicit length is needed because the data starts with a NUL. The bytes are ones a
    // terminal could alter: CR and LF by newline mapping, 0x11 and 0x13 by software flow control,
    // 0xFF by parity marking.
    const QByteArray sent("\x00\r\n\x11\x13\xff raw", 10);
    write_fd(pty.master(), sent);
    // Bytes written to the master reach the slave's queue a little later, so the single read below
    // must wait until all ten are counted.
    EXPECT_TRUE(eventually([&] { return port->in_waiting() == sent.size(); }));
    EXPECT_EQ(port->read(4096), sent);
    EXPECT_EQ(port->in_waiting(), 0);
    EXPECT_GE(port->out_waiting(), 0);

    EXPECT_EQ(port->write(sent), sent.size());
    // A line feed arriving as CR LF here would mean that output processing is on.
    EXPECT_EQ(read_fd(pty.master(), sent.size()), sent);
}

TEST(TermiosPort, AReadWithoutAWaitTakesWhatIsThereAndNothingMore)
{
    Pty pty;
    const auto port = open_serial(config_for(pty.slave()));
    EXPECT_EQ(port->read_wait(16, 0), QByteArray());
    write_fd(pty.master(), "abcdef");
    EXPECT_TRUE(eventually([&] { return port->in_waiting() == 6; }));
    // Takes four of the six bytes. The next call asks for 16 and returns the remaining "ef"
    // instead of waiting for more, and the one after it returns empty.
    EXPECT_EQ(port->read_wait(4, 0), QByteArray("abcd"));
    EXPECT_EQ(port->read_wait(16, 0), QByteArray("ef"));
    EXPECT_EQ(port->read_wait(16, 0), QByteArray());
    port->close();
    // An empty result means silence, so a closed port has to raise an error to be told apart.
    EXPECT_EQ(error_of([&] { port->read_wait(16, 0); }), NOT_OPEN);
}

TEST(TermiosPort, WriteToAStalledPeerGivesUpWithTheBytesAccepted)
{
    Pty pty;
    const auto port = open_serial(config_for(pty.slave()));
    // One MiB is far more than a pseudo-terminal buffers, so the write cannot finish while nobody
    // reads the master.
    const QByteArray data = pattern(1 << 20);
    const qsizetype accepted = port->write(data);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, data.size());
    // The count must be exact, since a caller resumes from it: precisely that prefix comes out at
    // the master.
    EXPECT_EQ(read_fd(pty.master(), accepted), data.left(accepted));
}

TEST(TermiosPort, CloseFromAnotherThreadEndsAWaitingWrite)
{
    Pty pty;
    const auto port = open_serial(config_for(pty.slave()));
    std::optional<QString> error;
    // The writer stores `error` and the test reads it only after join(), so no lock is needed.
    std::thread writer([&] { error = error_of([&] { port->write(pattern(1 << 20)); }); });
    std::this_thread::sleep_for(100ms);  // the writer now waits for the stalled peer
    port->close();
    writer.join();
    EXPECT_EQ(error, NOT_OPEN);
}

TEST(TermiosPort, ClosedPortRefusesEveryCall)
{
    Pty pty;
    const auto port = open_serial(config_for(pty.slave()));
    port->close();
    // A second close must do nothing and raise nothing.
    port->close();
    const std::function<void()> calls[] = {
        [&] { port->read(1); },       [&] { port->write("x"); },    [&] { port->in_waiting(); },
        [&] { port->out_waiting(); }, [&] { port->set_rts(true); }, [&] { port->set_dtr(false); },
    };
    for (const auto& call : calls)
        EXPECT_EQ(error_of(call), NOT_OPEN);
}

TEST(TermiosPort, OpenErrorsCarryTheSystemText)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString absent = dir.filePath(QStringLiteral("absent"));
    // The device is absent too, so getting the rate's error instead of the missing file's shows
    // that the settings are checked before the device is opened.
    PortConfig odd_rate = config_for(absent, 14400);

    struct Case {
        PortConfig cfg;
        SerialErrorKind kind;
        QString text;
    };
    const Case cases[] = {
        {config_for(absent), SerialErrorKind::os,
         QStringLiteral("could not open port %1: No such file or directory").arg(absent)},
        {config_for(plain), SerialErrorKind::os,
         QStringLiteral("could not open port %1: Inappropriate ioctl for device").arg(plain)},
        {odd_rate, SerialErrorKind::value, QStringLiteral("unsupported baud rate: 14400")},
    };
    for (const Case& c : cases) {
        try {
            open_serial(c.cfg);
            ADD_FAILURE() << "opened " << c.cfg.port.toStdString();
        } catch (const SerialError& error) {
            EXPECT_EQ(error.kind, c.kind);
            EXPECT_EQ(error.text(), c.text);
            // A caller must not mistake these failures for a port in use.
            EXPECT_FALSE(is_busy_message(error.text()));
        }
    }
}

TEST(TermiosPort, SecondOpenIsRefusedAsBusy)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens exclusive terminals anyway";
    Pty pty;
    // Held in a variable so that the first port is still open during the second attempt.
    const auto port = open_serial(config_for(pty.slave()));
    const auto error = error_of([&] { open_serial(config_for(pty.slave())); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(is_busy_message(*error)) << error->toStdString();
}

// ---- the busy test ----

TEST(BusyTest, PortHeldByAnotherProcessIsBusyUntilItLetsGo)
{
    Pty pty;
    EXPECT_EQ(probe_free(pty.slave()), PortState::free);
    {
        // Opening it here does not count: only other processes do.
        const auto port = open_serial(config_for(pty.slave()));
        EXPECT_EQ(probe_free(pty.slave()), PortState::free);
    }
    // The port above is closed by now; its exclusive mode would otherwise refuse the child's own
    // open.
    Child holder({"sleep", "60"}, pty.slave());
    EXPECT_EQ(probe_free(pty.slave()), PortState::busy);
    holder.end();
    EXPECT_EQ(probe_free(pty.slave()), PortState::free);
}

TEST(BusyTest, LockFileNamingALiveProcessMakesThePortBusy)
{
    if (::access("/run/lock", W_OK) != 0)
        GTEST_SKIP() << "/run/lock is not writable";
    Pty pty;
    QTemporaryDir dir;
    // The pid in the name keeps test processes running side by side from sharing a lock file. For
    // pid 1234 it is /run/lock/LCK..nvtest1234.
    const QString name = QStringLiteral("nvtest%1").arg(::getpid());
    const QString device = dir.filePath(name);
    // The lock is named after this link, not after the slave it points to, so the probe has to
    // look it up by the name it was given.
    ASSERT_TRUE(QFile::link(pty.slave(), device));
    const QString lock_path = QStringLiteral("/run/lock/LCK..") + name;
    // Removes the lock file even when an assertion leaves the test early.
    struct RemoveLock {
        QString path;
        ~RemoveLock() { QFile::remove(path); }
    } const remove_lock{lock_path};

    Child live({"sleep", "60"});
    Child dead({"sleep", "60"});
    dead.end();
    const std::int32_t live_pid = live.pid();
    // A live pid counts both as text padded to ten characters (4321 becomes six spaces and "4321")
    // and as four raw bytes. Content that is no pid leaves the port free.
    const struct {
        QByteArray content;
        PortState state;
    } cases[] = {
        {QByteArray::number(live.pid()).rightJustified(10, ' ') + '\n', PortState::busy},
        {QByteArray(reinterpret_cast<const char*>(&live_pid), 4), PortState::busy},
        {QByteArray::number(dead.pid()).rightJustified(10, ' ') + '\n', PortState::free},
        {"not a pid\n", PortState::free},
        {"", PortState::free},
    };
    for (const auto& c : cases) {
        QFile lock(lock_path);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(c.content);
        // Closing flushes the content before the probe reads the file.
        lock.close();
        EXPECT_EQ(probe_free(device), c.state) << c.content.toHex().toStdString();
    }
}

// ---- socat pairs ----

class SocatPort : public testing::Test {
protected:
    // After a skip here the test body does not run, so `pair` may be used unchecked in the tests.
    void SetUp() override
    {
        if (!SocatPair::installed())
            GTEST_SKIP() << "socat is not installed";
        pair.emplace();
        a = pair->port;
        peer = pair->peer_fd();
    }
    // The environment is shared by the whole process, so the variable must not leak into later
    // tests, even after a failed assertion.
    void TearDown() override { qunsetenv("KELDRIN_EXTRA_PORTS"); }
    void kill_socat() { pair->kill_socat(); }

    std::optional<SocatPair> pair;
    QString a;  // the port
    int peer = -1;
};

TEST_F(SocatPort, BytesTravelBothWays)
{
    const auto port = open_serial(config_for(a));
    const QByteArray inbound = pattern(64 * 1024);
    // Written from a second thread because 64 KiB may not fit in the buffers on the way; writer
    // and reader have to run together.
    std::thread peer_writer([&] { write_fd(peer, inbound); });
    EXPECT_EQ(read_port(*port, inbound.size()), inbound);
    peer_writer.join();

    // 102400 bytes become 136536 base64 characters.
    const QByteArray outbound = pattern(100 * 1024).toBase64();
    qsizetype sent = 0;
    QByteArray received;
    std::thread peer_reader([&] { received = read_fd(peer, outbound.size()); });
    while (sent < outbound.size()) {
        // A write may accept only part of the data, so each round continues after the bytes
        // already taken.
        const qsizetype n = port->write(QByteArrayView(outbound).sliced(sent));
        ASSERT_GT(n, 0);
        sent += n;
    }
    peer_reader.join();
    EXPECT_EQ(received, outbound);
}

TEST_F(SocatPort, ReopensWhileSocatStillHoldsThePort)
{
    // The terminal lives on while socat has it open, and exclusive mode left set by the first port
    // would live on with it and refuse the next open.
    open_serial(config_for(a))->close();
    EXPECT_EQ(error_of([&] { open_serial(config_for(a)); }), std::nullopt);
}

TEST_F(SocatPort, CloseFromAnotherThreadEndsAWaitingRead)
{
    const auto port = open_serial(config_for(a));
    std::atomic<int> reads = 0;
    std::optional<QString> error;
    std::thread reader([&] {
        error = error_of([&] {
            // Silence only makes read() return empty, so the loop ends through the exception
            // alone.
            for (;;) {
                port->read(4096);
                ++reads;
            }
        });
    });
    // One finished read proves that the reader is in its loop before the port is closed under it.
    ASSERT_TRUE(eventually([&] { return reads > 0; }));
    port->close();
    reader.join();
    EXPECT_EQ(error, NOT_OPEN);
}

TEST_F(SocatPort, PeerGoingAwayIsALostDeviceAfterItsLastBytes)
{
    const auto port = open_serial(config_for(a));
    write_fd(peer, "last words");
    EXPECT_EQ(read_port(*port, 10), QByteArray("last words"));

    kill_socat();
    std::optional<QString> error;
    // The loss shows some time after the kill. Reads until then may return empty, which gives
    // nullopt, so the read is repeated until it raises.
    eventually([&] {
        error = error_of([&] { port->read(4096); });
        return error.has_value();
    });
    EXPECT_EQ(error, LOST);
    // Once the device is lost, a read without a wait must report it too instead of returning
    // empty.
    EXPECT_EQ(error_of([&] { port->read_wait(4096, 0); }), LOST);
    EXPECT_EQ(error_of([&] { port->write("more"); }), LOST);
}

TEST_F(SocatPort, BusyWhileSocatHoldsThePortMissingOnceItIsGone)
{
    EXPECT_EQ(probe_free(a), PortState::busy);
    kill_socat();
    // SIGKILL gives a process no chance to clean up, so the path may still be there and is removed
    // by hand.
    QFile::remove(a);
    EXPECT_EQ(probe_free(a), PortState::missing);
}

TEST_F(SocatPort, ExtraPortsAreListedProbedAndChosen)
{
    const QString gone = QFileInfo(a).dir().filePath(QStringLiteral("gone"));
    qputenv("KELDRIN_EXTRA_PORTS", (a + QLatin1Char(':') + gone).toUtf8());
    const std::vector<DeviceEntry> devices = enumerate_devices();
    ASSERT_GE(devices.size(), 2u);
    // Extra ports come last and in the order given, so they are counted from the end, whatever
    // real ports the machine has.
    EXPECT_EQ(devices[devices.size() - 2].device, a);
    EXPECT_EQ(devices.back().device, gone);

    PortProbe probe(5.0);
    const PortStates states = probe.scan(devices, {});
    EXPECT_EQ(states.value(a), PortState::busy);
    EXPECT_EQ(states.value(gone), PortState::missing);

    const std::vector<PortChoice> choices = build_choices(devices, {}, states);
    const auto chosen = [&](const QString& device) {
        return std::any_of(choices.begin(), choices.end(),
                           [&](const PortChoice& c) { return c.device == device; });
    };
    // A busy port is still offered as a choice, while a missing one is left out.
    EXPECT_TRUE(chosen(a));
    EXPECT_FALSE(chosen(gone));
}

}  // namespace
}  // namespace nv
