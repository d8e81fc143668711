#include "agent/agent_pipe.h"

#include "agent/agent_host.h"
#include "clock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>

namespace nv {

namespace {

const char RESPONSE_TOO_LARGE_LINE[] = "{\"ok\": false, \"error\": \"response_too_large\"}\n";

// The uid of the process at the other end of a connected local socket.
std::optional<uid_t> peer_uid(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

Json error_reply(const char* code, const std::string& message = {})
{
    Json reply = {{"ok", false}, {"error", code}};
    if (!message.empty())
        reply["message"] = message;
    return reply;
}

}  // namespace

AgentService::AgentService(QObject* host, std::unique_ptr<CommandExecutor> controller, const QString& folder)
    : last_request_at(monotonic_seconds()), _controller(std::move(controller))
{
    const QString path = socket_path(server_name(folder));
    if (path.isEmpty())
        throw std::runtime_error("no private folder for the agent pipe");
    QLocalServer::removeServer(path);
    _server = new QLocalServer(host);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(path)) {
        const std::string text = _server->errorString().toStdString();
        delete _server;
        _server = nullptr;
        throw std::runtime_error(text);
    }
    QObject::connect(_server, &QLocalServer::newConnection, _server, [this] { _accept(); });
}

AgentService::~AgentService() { close(); }

void AgentService::close()
{
    if (!_server)
        return;
    _controller->close();
    const auto sockets = _buffers.keys();
    _buffers.clear();
    for (QLocalSocket* socket : sockets)
        socket->abort();
    delete _server;  // also ends the sockets it parents
    _server = nullptr;
}

void AgentService::_accept()
{
    while (_server && _server->hasPendingConnections()) {
        QLocalSocket* socket = _server->nextPendingConnection();
        if (peer_uid(socket->socketDescriptor()) != ::geteuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        _buffers.insert(socket, {});
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { _read(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
        _read(socket);
    }
}

void AgentService::_read(QLocalSocket* socket)
{
    auto found = _buffers.find(socket);
    if (found == _buffers.end())
        return;
    QByteArray& buffer = found.value();
    buffer += socket->readAll();
    if (buffer.size() > MAX_REQUEST_BYTES) {
        _buffers.erase(found);
        _answer(socket, error_reply("request_too_large"));
        return;
    }
    const std::optional<QByteArrayView> found_line = first_line(buffer);
    if (!found_line)
        return;
    const QByteArray line = found_line->toByteArray();
    _buffers.erase(found);
    last_request_at = monotonic_seconds();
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
        const Json command = request->contains("command") ? (*request)["command"] : Json();
        const Json args = request->contains("args") ? (*request)["args"] : Json();
        try {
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
    if (bytes.size() > MAX_RESPONSE_BYTES)
        bytes = RESPONSE_TOO_LARGE_LINE;
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromServer();
}

}  // namespace nv
