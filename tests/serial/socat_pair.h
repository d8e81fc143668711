#pragma once
// A socat pseudo-terminal pair for end-to-end tests: `port` is the device a
// port process opens, the peer end is read and written by the test.

#include "serial/pty_support.h"

#include <QByteArrayView>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace nv {

inline constexpr double PEER_WAIT_SECONDS = 10;

// A socat pseudo-terminal pair: `port` for the port process, the peer end here.
class SocatPair {
public:
    SocatPair()
    {
        port = _dir.filePath(QStringLiteral("a"));
        const QString peer = _dir.filePath(QStringLiteral("b"));
        const std::string a = "pty,raw,echo=0,link=" + port.toStdString();
        const std::string b = "pty,raw,echo=0,link=" + peer.toStdString();
        std::vector<char*> argv{const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                                const_cast<char*>(b.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int code = posix_spawnp(&_socat, "socat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (code != 0)
            throw std::runtime_error("socat did not start");
        if (!eventually([&] { return QFile::exists(port) && QFile::exists(peer); }))
            throw std::runtime_error("socat made no pair");
        _peer = ::open(peer.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (_peer < 0)
            throw std::runtime_error("peer end did not open");
        // socat makes the links before it sets its ptys raw: set the peer end
        // raw here, or under load a newline written here can still reach the
        // port as CR LF.
        termios mode{};
        if (::tcgetattr(_peer, &mode) != 0)
            throw std::runtime_error("peer end has no terminal settings");
        ::cfmakeraw(&mode);
        if (::tcsetattr(_peer, TCSANOW, &mode) != 0)
            throw std::runtime_error("peer end cannot be made raw");
    }
    ~SocatPair()
    {
        ::close(_peer);
        if (_socat > 0) {
            ::kill(_socat, SIGTERM);
            ::waitpid(_socat, nullptr, 0);
        }
    }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    // Whether socat can be started at all, so a test can skip without it.
    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(); }

    // Ends socat at once, as a device that is pulled out: the port loses its
    // other side while the peer end stays open here.
    void kill_socat()
    {
        if (_socat <= 0)
            return;
        ::kill(_socat, SIGKILL);
        ::waitpid(_socat, nullptr, 0);
        _socat = -1;
    }

    void write(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            pollfd pfd{_peer, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            const ssize_t n = ::write(_peer, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += n;
        }
    }
    // Reads until `size` bytes came or `seconds` passed.
    QByteArray read(qsizetype size, double seconds = PEER_WAIT_SECONDS)
    {
        QByteArray out;
        char buffer[65536];
        eventually(
            [&] {
                pollfd pfd{_peer, POLLIN, 0};
                ::poll(&pfd, 1, 10);
                const ssize_t n = ::read(_peer, buffer, sizeof buffer);
                if (n > 0)
                    out.append(buffer, n);
                return out.size() >= size;
            },
            seconds);
        return out;
    }
    int peer_fd() const { return _peer; }
    bool readable()
    {
        pollfd pfd{_peer, POLLIN, 0};
        return ::poll(&pfd, 1, 0) == 1;
    }

    QString port;

private:
    QTemporaryDir _dir;
    pid_t _socat = -1;
    int _peer = -1;
};

}  // namespace nv
