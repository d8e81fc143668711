/*
 * Serves one JSON request line per local connection and writes back one JSON line. An accepted
 * socket is entered in both _buffers and _open; _read collects its bytes until a line is complete,
 * drops the buffer entry, runs the command and answers. A missing buffer entry therefore means
 * that the request was already taken, while _open keeps the socket until it disconnects. One timer
 * per socket limits first the wait for the line, then the sending of the answer.
 */
#include "agent/agent_pipe.h"

#include "agent/agent_host.h"
#include "clock.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <unistd.h>

#include <optional>
#include <utility>

namespace nv {

namespace {

const char RESPONSE_TOO_LARGE_LINE[] = "{\"ok\": false, \"error\": \"response_too_large\"}\n";

Json error_reply(const char* code, const std::string& message = {})
{
    Json reply = {{"ok", false}, {"error", code}};
    if (!message.empty())
        reply["message"] = message;
    return reply;
}

}  // namespace

// The listener and the connections belong to the service, not to the host:
// they go with close() whichever of the two ends first.
AgentService::AgentService(QObject*, std::unique_ptr<CommandExecutor> controller, const QString& folder)
    : last_request_at(monotonic_seconds()), _controller(std::move(controller))
{
    const SocketPlace place = socket_place(server_name(folder));
    if (place.path.isEmpty())
        throw std::runtime_error(place.problem.toStdString());
    _listener = std::make_unique<PipeListener>(place.path, [this](int descriptor) { _accept(descriptor); });
}

AgentService::~AgentService() { close(); }

void AgentService::close()
{
    // The listener doubles as the "still open" flag, so the destructor's call after an explicit
    // close does nothing.
    if (!_listener)
        return;
    _controller->close();
    _listener.reset();
    _buffers.clear();
    for (QLocalSocket* socket : std::exchange(_open, {})) {
        // Cutting the signals first keeps abort() from running the disconnected handler, which
        // would edit _open and schedule a second deletion.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
}

void AgentService::_accept(int descriptor)
{
    auto* socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    _buffers.insert(socket, {});
    _open.append(socket);
    // The 64th open connection pauses accepting; the disconnected handler resumes it once one has
    // gone.
    if (_open.size() >= MAX_OPEN_CONNECTIONS)
        _listener->set_accepting(false);

    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { _read(socket); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
        _buffers.remove(socket);
        _open.removeOne(socket);
        if (_listener)
            _listener->set_accepting(true);
        socket->deleteLater();
    });
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setObjectName(QStringLiteral("deadline"));
    QObject::connect(deadline, &QTimer::timeout, socket, [this, socket] { _overdue(socket); });
    deadline->start(FIRST_LINE_DEADLINE_MS);
    // Bytes may have arrived before readyRead was connected, so read once without waiting for the
    // signal.
    _read(socket);
}

// A connection past its deadline: a line that came meanwhile is still served
// (a long command may have held the loop); else the connection is dropped.
void AgentService::_overdue(QLocalSocket* socket)
{
    if (_buffers.contains(socket))
        _read(socket);
    if (_buffers.contains(socket) || socket->property("answered").toBool()) {
        _buffers.remove(socket);
        socket->abort();
    }
}

void AgentService::_read(QLocalSocket* socket)
{
    auto found = _buffers.find(socket);
    if (found == _buffers.end())
        return;
    QByteArray& buffer = found.value();
    buffer += socket->readAll();
    // Checked before looking for a line, so an oversized buffer is refused even if it holds a
    // complete one.
    if (buffer.size() > MAX_REQUEST_BYTES) {
        _buffers.erase(found);
        _answer(socket, error_reply("request_too_large"));
        return;
    }
    const std::optional<QByteArrayView> found_line = first_line(buffer);
    if (!found_line)
        return;
    // Copied because the view points into the buffer that the next line erases.
    const QByteArray line = found_line->toByteArray();
    // Erased before the command runs: if events are processed meanwhile, further bytes find no
    // entry and cannot start a second request.
    _buffers.erase(found);
    last_request_at = monotonic_seconds();
    // Turns null if the socket is deleted while the command runs; the reply is then discarded.
    QPointer<QLocalSocket> guard(socket);
    const Json reply = _answer_for(line);
    if (guard)
        _answer(socket, reply);
}

Json AgentService::_answer_for(const QByteArray& line)
{
    JsonReadError error;
    const auto request = parse_strict(std::string_view(line.constData(), line.size()), &error);
    Json reply;
    if (!request || !request->is_object()) {
        reply = error_reply("bad_request", request ? "the request is not a JSON object" : error.message);
    } else {
        // An absent member is passed on as JSON null, leaving the executor to judge it.
        const Json command = request->contains("command") ? (*request)["command"] : Json();
        const Json args = request->contains("args") ? (*request)["args"] : Json();
        try {
            // The two specific handlers must precede std::exception, their common base, or the
            // caller's mistakes would be reported as "internal_error".
            reply = _controller->execute(command, args);
        } catch (const std::invalid_argument& e) {
            reply = error_reply("bad_request", e.what());
        } catch (const Json::type_error& e) {
            reply = error_reply("bad_request", e.what());
        } catch (const std::exception& e) {
            reply = error_reply("internal_error", e.what());
        }
    }
    return reply;
}

void AgentService::_answer(QLocalSocket* socket, const Json& reply)
{
    QByteArray bytes = json_line(reply);
    // The command has already run by now, so its effects stand even when the reply is replaced.
    if (bytes.size() > MAX_RESPONSE_BYTES)
        bytes = RESPONSE_TOO_LARGE_LINE;
    socket->setProperty("answered", true);
    // Restarts the same timer, replacing what was left of the 5 s for the request with 10 s for
    // the answer.
    if (auto* deadline = socket->findChild<QTimer*>(QStringLiteral("deadline")))
        deadline->start(ANSWER_DRAIN_DEADLINE_MS);
    socket->write(bytes);
    socket->flush();
    // Closes only after pending bytes are written; the disconnected handler then does the cleanup.
    socket->disconnectFromServer();
}

}  // namespace nv
