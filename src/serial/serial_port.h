#pragma once
// The serial port as the worker sees it, and its termios implementation.
//
// SerialPort is the small interface the serial worker drives from three
// threads at once: the reader (read, in_waiting), the writer (write,
// out_waiting) and whoever stops the link (close). Tests put a fake behind it.
// TermiosPort is the Linux port: a non-blocking descriptor polled together
// with an eventfd, so close() can wake the other two threads at any moment.

#include "errors.h"
#include "workspace/types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <termios.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace nv {

// How long a read waits for the first byte, and a write for the port to take bytes.
inline constexpr int READ_WAIT_MS = 10;
inline constexpr int WRITE_WAIT_MS = 1000;

enum class SerialErrorKind {
    os,      // the system or the port refused (open, read, write, lost device)
    buffer,  // a backlog limit was reached
    value,   // a setting outside the supported tables
};

// Every failure of the serial layer. `text` is shown to people unchanged;
// `os_code` is the errno behind an operating-system error, 0 when none.
class SerialError : public RuntimeError {
public:
    SerialError(SerialErrorKind kind, const QString& text, int os_code = 0)
        : RuntimeError(text), kind(kind), os_code(os_code) {}
    SerialErrorKind kind;
    int os_code;
};

// The settings a port is opened with (a plain copy of a session's port fields).
struct PortConfig {
    QString port;                     // device path, e.g. "/dev/ttyUSB0"
    int baud = BAUD_DEFAULT;
    int data_bits = 8;                // 5 to 8
    QString parity = QStringLiteral("none");  // "none", "even", "odd", "mark", "space"
    double stop_bits = 1.0;           // 1, 1.5 or 2
    QString flow = QStringLiteral("none");    // "none", "software", "hardware"
    bool rts = true;
    bool dtr = true;
};

// The complete termios state of a configuration: raw mode (no echo, no
// signals, no translation), CLOCAL|CREAD, VMIN = VTIME = 0, the speed, size,
// parity, stop bits and flow control. Mark parity is PARENB|CMSPAR|PARODD,
// space PARENB|CMSPAR; 1.5 stop bits become CSTOPB, the closest POSIX has.
// Throws a value error for a setting outside the supported tables.
termios serial_termios(const PortConfig& cfg);

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Up to max_bytes. Waits at most READ_WAIT_MS for the first byte and gives
    // an empty array when none came. Throws when the device is lost or closed.
    virtual QByteArray read(qsizetype max_bytes) = 0;
    // The same with the wait for the first byte given (negative: until a byte
    // comes, the port closes or `nudge` is called). A port without a wait of
    // its own reads as `read` does.
    virtual QByteArray read_wait(qsizetype max_bytes, int timeout_ms)
    {
        (void)timeout_ms;
        return read(max_bytes);
    }
    // From another thread: ends a waiting read_wait early with no bytes (or
    // the next one, when none waits now).
    virtual void nudge() {}
    // How many leading bytes of data the port accepted within WRITE_WAIT_MS;
    // 0 when it took none. Throws when the device is lost or closed.
    virtual qsizetype write(QByteArrayView data) = 0;
    // Bytes waiting in the driver's input and output queues.
    virtual qsizetype in_waiting() = 0;
    virtual qsizetype out_waiting() = 0;
    // Modem control lines; a port without them (a pseudo-terminal) ignores this.
    virtual void set_rts(bool level) = 0;
    virtual void set_dtr(bool level) = 0;
    // Callable from any thread and more than once: ends a read or write that
    // waits in another thread with an error, discards unsent output, then
    // releases the device once no thread is inside a call any more.
    virtual void close() = 0;
};

class TermiosPort final : public SerialPort {
public:
    // Opens cfg.port exclusively (TIOCEXCL) and applies serial_termios(cfg).
    // With hardware flow control the settings are read back and the open
    // fails unless RTS/CTS took effect; the DTR line is then set to cfg.dtr.
    static std::unique_ptr<TermiosPort> open(const PortConfig& cfg);
    ~TermiosPort() override;

    TermiosPort(const TermiosPort&) = delete;
    TermiosPort& operator=(const TermiosPort&) = delete;

    QByteArray read(qsizetype max_bytes) override;
    QByteArray read_wait(qsizetype max_bytes, int timeout_ms) override;
    void nudge() override;
    qsizetype write(QByteArrayView data) override;
    qsizetype in_waiting() override;
    qsizetype out_waiting() override;
    void set_rts(bool level) override;
    void set_dtr(bool level) override;
    void close() override;

    // The settings the driver holds now (they may differ from those asked for).
    termios settings();

private:
    class Use;

    TermiosPort(int fd, int wake_fd, int nudge_fd);
    qsizetype queue_count(unsigned long request);
    void set_line(int line, bool level);

    const int _fd;
    const int _wake_fd;  // eventfd; once signalled, every wait of the port ends
    const int _nudge_fd;  // eventfd; ends one wait of a read, then is cleared
    std::mutex _mutex;
    std::condition_variable _idle;
    int _users = 0;      // threads inside a call that uses _fd
    bool _closed = false;
};

}  // namespace nv
