/*
 * Binds a non-blocking Unix stream socket when constructed and accepts from it through the Qt
 * event loop: a read notifier on the descriptor runs the accept loop, which passes connections of
 * the same user to the callback. Two conditions gate the notifier, the caller's wish to accept and
 * a rest timer started by an accept error, and one function recomputes its state from both. A flag
 * shared with the running loop tells it when a callback has destroyed the listener.
 */
#include "agent/pipe_listener.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace nv {

namespace {

// How long accepting rests when the process (or the system) has no
// descriptor left; the connections it holds end meanwhile.
constexpr int DESCRIPTORS_SHORT_RETRY_MS = 200;

[[noreturn]] void fail(const char* what, int code)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(code));
}

// An empty result, when the kernel cannot name the peer, compares unequal to every uid, so the
// accept loop then closes the connection.
std::optional<uid_t> peer_uid(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

}  // namespace

PipeListener::PipeListener(const QString& path, Accepted on_accepted)
    : _path(path), _on_accepted(std::move(on_accepted))
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, which leaves room for the terminating zero that the cleared
    // structure supplies.
    if (static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        throw std::runtime_error("the agent pipe's path is longer than a local socket allows");
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));

    _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (_fd < 0)
        fail("socket", errno);
    ::unlink(name.constData());  // left by an instance that was killed; the lock is ours
    // The folder is private already; the socket itself is the user's alone too.
    const mode_t mask = ::umask(0177);
    const int bound = ::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    ::umask(mask);
    struct stat info {};
    if (bound != 0 || ::listen(_fd, SOMAXCONN) != 0 || ::stat(name.constData(), &info) != 0) {
        // The error number is read before close, which may set errno itself.
        const int code = bound != 0 ? bind_error : errno;
        ::close(_fd);
        fail(bound != 0 ? "bind" : "listen", code);
    }
    // Device and inode identify this very socket file, so the destructor leaves alone a file that
    // another instance has since bound at the same path.
    _device = info.st_dev;
    _inode = info.st_ino;

    _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                     [this] { _accept_pending(); });
    _retry = std::make_unique<QTimer>();
    _retry->setSingleShot(true);
    _retry->setInterval(DESCRIPTORS_SHORT_RETRY_MS);
    QObject::connect(_retry.get(), &QTimer::timeout, _retry.get(), [this] { _sync_notifier(); });
}

PipeListener::~PipeListener()
{
    *_alive = false;
    // The notifier must go before the descriptor it watches is closed.
    _notifier.reset();
    _retry.reset();
    const QByteArray name = QFile::encodeName(_path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0 && info.st_dev == _device && info.st_ino == _inode)
        ::unlink(name.constData());
    ::close(_fd);
}

void PipeListener::set_accepting(bool accepting)
{
    _accepting = accepting;
    _sync_notifier();
}

void PipeListener::_sync_notifier() { _notifier->setEnabled(_accepting && !_retry->isActive()); }

void PipeListener::_accept_pending()
{
    // Copies on the stack outlive this object if the callback destroys it; the loop tests the flag
    // first, before it touches a member again.
    const std::shared_ptr<bool> alive = _alive;
    const Accepted hand_over = _on_accepted;
    while (*alive && _accepting) {
        const int descriptor = ::accept4(_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            // These errors concern one attempt, not the listening socket, so the next connection
            // is tried at once.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // The queue stays readable while descriptors are short, so the
                // notifier rests instead of spinning; nothing here ends the service.
                _retry->start();
                _sync_notifier();
            }
            return;
        }
        if (peer_uid(descriptor) != ::geteuid()) {
            ::close(descriptor);
            continue;
        }
        hand_over(descriptor);
    }
}

}  // namespace nv
