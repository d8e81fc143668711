#pragma once
// The agent pipe: a local socket per instance, open to the same user only.
// One connection carries one JSON request line and one JSON answer line.

#include "json_form.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <stdexcept>

class QLocalServer;
class QLocalSocket;
class QObject;

namespace nv {

class AgentRecorder;

inline constexpr qsizetype MAX_REQUEST_BYTES = 524288;
inline constexpr qsizetype MAX_RESPONSE_BYTES = 4194304;

// "keldrin-agent-" and 24 hex digits of the SHA-256 of the folder's case-folded
// absolute path (links resolved); the instance's own data folder when empty.
QString server_name(const QString& folder = {});

// The socket's full path: the name in a folder only this user can enter
// ($XDG_RUNTIME_DIR, else a private folder in the temporary folder). Empty
// when no such folder can be had safely.
QString socket_path(const QString& name);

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
    // The controller's recording calls, when the controller takes them.
    AgentRecorder* recorder() const;
    // Monotonic seconds of the last complete request line (construction at first).
    double last_request_at = 0;

private:
    void _accept();
    void _read(QLocalSocket* socket);
    Json _answer_for(const QByteArray& line);
    void _answer(QLocalSocket* socket, const Json& reply);

    std::unique_ptr<CommandExecutor> _controller;
    QLocalServer* _server = nullptr;
    QHash<QLocalSocket*, QByteArray> _buffers;
};

// Failures to reach an instance; the message is shown to users and agents unchanged.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class AppNotRunning : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};
class DesktopMismatch : public ConnectionError {
public:
    using ConnectionError::ConnectionError;
};

// The data folder of an instance id: "main" or empty is the shared folder;
// "2" to "999" (canonical decimal) is "instances/<id>" under it. Throws
// std::invalid_argument("实例编号无效") for anything else.
QString instance_home(const QString& instance_id = {});

// The desktop context of this process: "process_user", "process_session_id",
// "active_user", "active_session_id", "same_desktop_user" (null off Windows).
Json desktop_context();
// Throws DesktopMismatch when the desktop user differs; always passes off Windows
// and when Qt runs offscreen.
void require_desktop_access();

class AgentClient {
public:
    struct Options {
        bool auto_start = true;
        QString home;         // the target folder; instance_id's folder when empty
        QString instance_id;  // "main" when empty
    };
    explicit AgentClient(const Options& options);
    AgentClient() : AgentClient(Options{}) {}

    // Sends one request and returns the answer object. Throws DesktopMismatch,
    // AppNotRunning or another ConnectionError, or std::invalid_argument when
    // the answer is not JSON.
    Json request(const QString& command, const Json& args = Json::object()) const;

    bool auto_start = true;
    QString home;

private:
    Json _send(const QString& command, const Json& args) const;
    void _start_background() const;
};

// {"instance_id", "process_id", "run_mode", "visible", "sessions"} of every
// instance that answers "status": main first, then numbered ones by name.
Json running_instances();

}  // namespace nv
