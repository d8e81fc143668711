#pragma once
// The listening end of the agent pipe: a local socket that accepts for the
// life of the service. Qt's local server closes for good, and removes its
// socket file, on the first accept that fails, which a burst of connections
// at the open-file limit brings about; this one pauses and tries again once
// descriptors are free.

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace nv {

class PipeListener {
public:
    // Hands over a connected, non-blocking socket of this user.
    using Accepted = std::function<void(int descriptor)>;

    // Listens on `path`, open to this user only; a socket file left there is
    // removed first. Throws std::runtime_error with the system's text.
    PipeListener(const QString& path, Accepted on_accepted);
    // Stops listening and removes the socket file, if it is still ours.
    ~PipeListener();
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Accepting pauses while the service holds all the connections it takes;
    // waiting clients stay queued by the system meanwhile.
    void set_accepting(bool accepting);

private:
    void _accept_pending();
    void _sync_notifier();

    QString _path;
    int _fd = -1;
    dev_t _device = 0;
    ino_t _inode = 0;
    Accepted _on_accepted;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::unique_ptr<QTimer> _retry;  // runs while descriptors are short
    bool _accepting = true;
    // Cleared when the listener goes: a handed-over connection may lead to
    // the service closing, and so to this object's end, mid-loop.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace nv
