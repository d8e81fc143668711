#include "serial/serial_port.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

namespace nv {
namespace {

struct BaudSpeed {
    int baud;
    speed_t speed;
};
// Every rate a session may choose, with the termios speed that carries it.
#define NV_BAUD_SPEED_ROW(rate) BaudSpeed{rate, B##rate},
constexpr BaudSpeed BAUD_SPEEDS[] = {NV_BAUD_RATES(NV_BAUD_SPEED_ROW)};
#undef NV_BAUD_SPEED_ROW

struct NamedFlags {
    const char* name;
    tcflag_t cflag;
};
constexpr NamedFlags PARITY_FLAGS[] = {
    {"none", 0},
    {"even", PARENB},
    {"odd", PARENB | PARODD},
    {"mark", PARENB | CMSPAR | PARODD},
    {"space", PARENB | CMSPAR},
};

struct DataBits {
    int bits;
    tcflag_t cflag;
};
constexpr DataBits DATA_BITS_FLAGS[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

struct StopBits {
    double bits;
    tcflag_t cflag;
};
constexpr StopBits STOP_BITS_FLAGS[] = {{1.0, 0}, {1.5, CSTOPB}, {2.0, CSTOPB}};

struct FlowFlags {
    const char* name;
    tcflag_t iflag;
    tcflag_t cflag;
};
constexpr FlowFlags FLOW_FLAGS[] = {
    {"none", 0, 0},
    {"software", IXON | IXOFF, 0},
    {"hardware", 0, CRTSCTS},
};

constexpr cc_t XON = 0x11;
constexpr cc_t XOFF = 0x13;

template <typename Row, std::size_t N, typename Match>
const Row* find_row(const Row (&rows)[N], Match match)
{
    const auto* row = std::find_if(std::begin(rows), std::end(rows), match);
    return row == std::end(rows) ? nullptr : row;
}

[[noreturn]] void unsupported(const char* what, const QString& value)
{
    throw SerialError(SerialErrorKind::value,
                      QStringLiteral("unsupported %1: %2").arg(QLatin1String(what), value));
}

QString system_message(int code) { return QString::fromStdString(std::system_category().message(code)); }

SerialError os_error(int code) { return SerialError(SerialErrorKind::os, system_message(code), code); }

SerialError open_error(const QString& device, int code)
{
    return SerialError(SerialErrorKind::os,
                       QStringLiteral("could not open port %1: %2").arg(device, system_message(code)), code);
}

SerialError lost_error()
{
    return SerialError(SerialErrorKind::os, QStringLiteral("device disconnected"), EIO);
}

SerialError closed_error()
{
    return SerialError(SerialErrorKind::os, QStringLiteral("port is not open"), EBADF);
}

// A descriptor that is closed unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    explicit operator bool() const { return _fd >= 0; }
    int get() const { return _fd; }
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

struct Readiness {
    bool woken = false;  // close() was called
    short revents = 0;   // of the port's descriptor; 0 on a time-out, a signal or a nudge
};

// Waits for the port, its close and, when given, a nudge (which it clears).
Readiness wait_for(int fd, int wake_fd, short events, int timeout_ms, int nudge_fd = -1)
{
    pollfd fds[3] = {{fd, events, 0}, {wake_fd, POLLIN, 0}, {nudge_fd, POLLIN, 0}};
    if (::poll(fds, nudge_fd < 0 ? 2 : 3, timeout_ms) < 0) {
        if (errno == EINTR)
            return {};
        throw os_error(errno);
    }
    if (nudge_fd >= 0 && fds[2].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(nudge_fd, &count, sizeof count);
    }
    return {fds[1].revents != 0, fds[0].revents};
}

}  // namespace

termios serial_termios(const PortConfig& cfg)
{
    const auto* baud = find_row(BAUD_SPEEDS, [&](const BaudSpeed& r) { return r.baud == cfg.baud; });
    if (!baud)
        unsupported("baud rate", QString::number(cfg.baud));
    const auto* size = find_row(DATA_BITS_FLAGS, [&](const DataBits& r) { return r.bits == cfg.data_bits; });
    if (!size)
        unsupported("data bits", QString::number(cfg.data_bits));
    const auto* parity = find_row(PARITY_FLAGS,
                                  [&](const NamedFlags& r) { return cfg.parity == QLatin1String(r.name); });
    if (!parity)
        unsupported("parity", cfg.parity);
    const auto* stop = find_row(STOP_BITS_FLAGS, [&](const StopBits& r) { return r.bits == cfg.stop_bits; });
    if (!stop)
        unsupported("stop bits", QString::number(cfg.stop_bits));
    const auto* flow = find_row(FLOW_FLAGS,
                                [&](const FlowFlags& r) { return cfg.flow == QLatin1String(r.name); });
    if (!flow)
        unsupported("flow control", cfg.flow);

    // Raw mode from nothing: no input or output translation, no echo, no
    // signal characters. Parity errors are not checked on input, so a byte
    // arrives as the line carried it instead of being replaced by 0.
    termios t{};
    t.c_iflag = flow->iflag;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // HUPCL drops DTR and RTS when the port closes, as a hang-up should.
    t.c_cflag = CLOCAL | CREAD | HUPCL | size->cflag | parity->cflag | stop->cflag | flow->cflag;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSTART] = XON;
    t.c_cc[VSTOP] = XOFF;
    cfsetispeed(&t, baud->speed);
    cfsetospeed(&t, baud->speed);
    return t;
}

// Counts a thread into a call that uses the descriptor, so close() can wait
// for it to leave before the descriptor number is given back to the system.
class TermiosPort::Use {
public:
    explicit Use(TermiosPort& port) : _port(port)
    {
        const std::lock_guard lock(port._mutex);
        if (port._closed)
            throw closed_error();
        ++port._users;
    }
    ~Use()
    {
        const std::lock_guard lock(_port._mutex);
        if (--_port._users == 0)
            _port._idle.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    TermiosPort& _port;
};

TermiosPort::TermiosPort(int fd, int wake_fd, int nudge_fd) : _fd(fd), _wake_fd(wake_fd), _nudge_fd(nudge_fd)
{
}

TermiosPort::~TermiosPort() { close(); }

std::unique_ptr<TermiosPort> TermiosPort::open(const PortConfig& cfg)
{
    const termios wanted = serial_termios(cfg);
    UniqueFd fd(::open(QFile::encodeName(cfg.port).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw open_error(cfg.port, errno);
    if (::ioctl(fd.get(), TIOCEXCL) != 0 || ::tcsetattr(fd.get(), TCSANOW, &wanted) != 0)
        throw open_error(cfg.port, errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd nudge(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake || !nudge)
        throw os_error(errno);

    std::unique_ptr<TermiosPort> port(new TermiosPort(fd.release(), wake.release(), nudge.release()));
    if (cfg.flow == QLatin1String("hardware")) {
        // Drivers without the handshake lines accept CRTSCTS and drop it.
        if (!(port->settings().c_cflag & CRTSCTS))
            throw SerialError(SerialErrorKind::os, QStringLiteral("hardware flow control was not enabled"));
        port->set_dtr(cfg.dtr);
    }
    return port;
}

QByteArray TermiosPort::read(qsizetype max_bytes) { return read_wait(max_bytes, READ_WAIT_MS); }

void TermiosPort::nudge()
{
    // Under the lock: once closed, the descriptor's number may belong to another file.
    const std::lock_guard lock(_mutex);
    if (_closed)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(_nudge_fd, &one, sizeof one);
}

QByteArray TermiosPort::read_wait(qsizetype max_bytes, int timeout_ms)
{
    if (max_bytes <= 0)
        return {};
    const Use use(*this);
    // No wait needs no poll: the descriptor never blocks, so a port whose
    // bytes are already there costs one call per read.
    const bool polled = timeout_ms != 0;
    Readiness ready{false, POLLIN};
    if (polled) {
        ready = wait_for(_fd, _wake_fd, POLLIN, timeout_ms, _nudge_fd);
        if (ready.woken)
            throw closed_error();
        if (ready.revents == 0)
            return {};
        if (ready.revents & POLLNVAL)
            throw os_error(EBADF);
    }

    // Bytes that came before a hang-up are still handed out first.
    QByteArray bytes(max_bytes, Qt::Uninitialized);
    const ssize_t n = ::read(_fd, bytes.data(), static_cast<size_t>(max_bytes));
    if (n > 0) {
        bytes.truncate(n);
        return bytes;
    }
    // A raw terminal reads nothing both when no byte waits and once hung up:
    // without a poll before, one without a wait tells them apart.
    if (n == 0 && !polled) {
        ready = wait_for(_fd, _wake_fd, POLLIN, 0, _nudge_fd);
        if (ready.woken)
            throw closed_error();
        if (!(ready.revents & (POLLHUP | POLLERR)))
            return {};
    }
    const bool hung_up = ready.revents & (POLLHUP | POLLERR);
    if (n == 0 || hung_up || errno == EIO)
        throw lost_error();
    if (errno == EAGAIN || errno == EINTR)
        return {};
    throw os_error(errno);
}

qsizetype TermiosPort::write(QByteArrayView data)
{
    using namespace std::chrono;
    const Use use(*this);
    const auto deadline = steady_clock::now() + milliseconds(WRITE_WAIT_MS);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(_fd, data.data() + done, static_cast<size_t>(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO)
            throw lost_error();
        if (n < 0 && errno != EAGAIN)
            throw os_error(errno);
        const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0)
            break;
        const Readiness ready = wait_for(_fd, _wake_fd, POLLOUT, static_cast<int>(left));
        if (ready.woken)
            throw closed_error();
        if (ready.revents & (POLLHUP | POLLERR | POLLNVAL))
            throw lost_error();
    }
    return done;
}

qsizetype TermiosPort::queue_count(unsigned long request)
{
    const Use use(*this);
    int count = 0;
    if (::ioctl(_fd, request, &count) != 0)
        throw os_error(errno);
    return count;
}

qsizetype TermiosPort::in_waiting() { return queue_count(TIOCINQ); }

qsizetype TermiosPort::out_waiting() { return queue_count(TIOCOUTQ); }

void TermiosPort::set_line(int line, bool level)
{
    const Use use(*this);
    if (::ioctl(_fd, level ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY && errno != EINVAL)
        throw os_error(errno);
}

void TermiosPort::set_rts(bool level) { set_line(TIOCM_RTS, level); }

void TermiosPort::set_dtr(bool level) { set_line(TIOCM_DTR, level); }

termios TermiosPort::settings()
{
    const Use use(*this);
    termios t{};
    if (::tcgetattr(_fd, &t) != 0)
        throw os_error(errno);
    return t;
}

void TermiosPort::close()
{
    {
        std::unique_lock lock(_mutex);
        if (_closed)
            return;
        _closed = true;
        const std::uint64_t wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(_wake_fd, &wake, sizeof wake);
        _idle.wait(lock, [this] { return _users == 0; });
    }
    // Unsent output would hold the close until the driver has drained it: up
    // to 30 s while a peer keeps CTS low under hardware flow control.
    ::tcflush(_fd, TCOFLUSH);
    // The kernel keeps exclusive mode while any other descriptor holds the
    // terminal (socat holds its pseudo-terminals), which would refuse our own
    // next open of it.
    ::ioctl(_fd, TIOCNXCL);
    ::close(_fd);
    ::close(_wake_fd);
    ::close(_nudge_fd);
}

}  // namespace nv
