#pragma once
// The service end of the agent pipe: a local socket per instance, open to the
// same user only. One connection carries one JSON request line and one JSON
// answer line.

#include "agent/pipe_listener.h"
#include "json_form.h"
#include "pipe/pipe_protocol.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>

class QLocalSocket;
class QObject;

namespace nv {

// Connections are bounded, as a request's size is: at most this many are open
// at once (further clients wait in the system's queue), each must bring its
// line within the first deadline, and an answered one that its client does
// not read is dropped after the second.
inline constexpr int MAX_OPEN_CONNECTIONS = 64;
inline constexpr int FIRST_LINE_DEADLINE_MS = 5000;
inline constexpr int ANSWER_DRAIN_DEADLINE_MS = 10000;

// What runs the pipe's commands (the agent controller). A std::invalid_argument
// or a JSON type error out of `execute` is the caller's fault ("bad_request");
// anything else is "internal_error".
class CommandExecutor {
public:
    virtual ~CommandExecutor() = default;
    virtual Json execute(const Json& command, const Json& args) = 0;
    // Ends helpers the executor keeps (the port probe); called when the service closes.
    virtual void close() {}
};

class AgentService {
public:
    // Listens at once on the pipe of `folder` (the data folder when empty).
    // Constructed only while the instance lock is held, so a socket left by
    // a killed instance is removed first. Throws std::runtime_error with the
    // local server's text when it cannot listen.
    AgentService(QObject* host, std::unique_ptr<CommandExecutor> controller, const QString& folder = {});
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    // Stops listening and aborts every connection not yet answered.
    void close();

    CommandExecutor& controller() { return *_controller; }
    // Monotonic seconds of the last complete request line (construction at first).
    double last_request_at = 0;

private:
    void _accept(int descriptor);
    void _read(QLocalSocket* socket);
    void _overdue(QLocalSocket* socket);
    Json _answer_for(const QByteArray& line);
    void _answer(QLocalSocket* socket, const Json& reply);

    std::unique_ptr<CommandExecutor> _controller;
    std::unique_ptr<PipeListener> _listener;
    QHash<QLocalSocket*, QByteArray> _buffers;  // connections still without their line
    QList<QLocalSocket*> _open;                 // every connection not yet gone
};

}  // namespace nv
