#pragma once
// The client end of the agent pipe: finding the running instances, checking
// the desktop, and sending one request to an instance, starting the
// background instance when it is not running.

#include "errors.h"
#include "json_form.h"

#include <QString>

#include <stdexcept>

namespace nv {

// Failures to reach an instance; the message is shown to users and agents unchanged.
class ConnectionError : public RuntimeError {
public:
    explicit ConnectionError(const std::string& text) : RuntimeError(QString::fromStdString(text)) {}
    explicit ConnectionError(const char* text) : RuntimeError(QString::fromUtf8(text)) {}
    explicit ConnectionError(const QString& text) : RuntimeError(text) {}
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
};

// {"instance_id", "process_id", "run_mode", "visible", "sessions"} of every
// instance that answers "status": main first, then numbered ones by name.
Json running_instances();

}  // namespace nv
