#include "agent_pipe.h"

#include "agent/agent_host.h"

#include "clock.h"
#include "paths.h"
#include "text_rules.h"
#include "workspace/profile_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nv {

namespace {

constexpr int CONNECT_WAIT_MS = 1000;
constexpr double ANSWER_WAIT_S = 10.0;
constexpr double START_WAIT_S = 12.0;
constexpr auto RETRY_STEP = std::chrono::milliseconds(100);

const char NOT_RUNNING_TEXT[] = "串口助手未运行或本机通信不可用";
const char RESPONSE_TOO_LARGE_LINE[] = "{\"ok\": false, \"error\": \"response_too_large\"}\n";

// A folder this user owns and nobody else may enter.
bool is_private_folder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString private_runtime_folder()
{
    const QString runtime = env_value("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && is_private_folder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/keldrin-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return is_private_folder(own) ? own : QString();
}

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

bool is_canonical_instance_number(const QString& id)
{
    if (id.isEmpty() || id.size() > 3 || id[0] == u'0')
        return false;
    for (const QChar c : id) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return id.toInt() >= 2;
}

}  // namespace

QString server_name(const QString& folder)
{
    const QFileInfo info(folder.isEmpty() ? data_home() : folder);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray digest =
        QCryptographicHash::hash(case_fold(path).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("keldrin-agent-") + QString::fromLatin1(digest.left(24));
}

QString socket_path(const QString& name)
{
    const QString folder = private_runtime_folder();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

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

AgentRecorder* AgentService::recorder() const
{
    return dynamic_cast<AgentRecorder*>(_controller.get());
}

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
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return;
    const QByteArray line = buffer.left(end);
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
    QByteArray bytes = QByteArray::fromStdString(dump_line(reply)) + '\n';
    if (bytes.size() > MAX_RESPONSE_BYTES)
        bytes = RESPONSE_TOO_LARGE_LINE;
    socket->write(bytes);
    socket->flush();
    socket->disconnectFromServer();
}

QString instance_home(const QString& instance_id)
{
    if (instance_id.isEmpty() || instance_id == u"main")
        return ProfileStore::shared_home();
    if (!is_canonical_instance_number(instance_id))
        throw std::invalid_argument("实例编号无效");
    return QDir(ProfileStore::shared_home()).filePath(QStringLiteral("instances/") + instance_id);
}

Json desktop_context()
{
    const passwd* user = ::getpwuid(::geteuid());
    return {{"process_user", user ? Json(user->pw_name) : Json()},
            {"process_session_id", nullptr},
            {"active_user", nullptr},
            {"active_session_id", nullptr},
            {"same_desktop_user", nullptr}};
}

void require_desktop_access()
{
    if (env_value("QT_QPA_PLATFORM") == u"offscreen")
        return;
    const Json context = desktop_context();
    if (context["same_desktop_user"] == false)
        throw DesktopMismatch("MCP 运行账号与当前桌面用户不同；不会在隔离账号中启动不可见的串口助手");
}

AgentClient::AgentClient(const Options& options)
    : auto_start(options.auto_start && options.home.isEmpty()
                 && (options.instance_id.isEmpty() || options.instance_id == u"main")),
      home(options.home.isEmpty() ? instance_home(options.instance_id) : options.home)
{
}

Json AgentClient::request(const QString& command, const Json& args) const
{
    require_desktop_access();
    try {
        return _send(command, args);
    } catch (const AppNotRunning&) {
        if (!auto_start)
            throw;
    }
    _start_background();
    const double deadline = monotonic_seconds() + START_WAIT_S;
    while (monotonic_seconds() < deadline) {
        std::this_thread::sleep_for(RETRY_STEP);
        try {
            return _send(command, args);
        } catch (const AppNotRunning&) {
        }
    }
    throw ConnectionError("串口助手后台实例未在 12 秒内启动");
}

Json AgentClient::_send(const QString& command, const Json& args) const
{
    const QString path = socket_path(server_name(home));
    struct stat info {};
    const bool foreign = !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0
                         && info.st_uid != ::geteuid();
    QLocalSocket socket;
    struct Abort {
        QLocalSocket& s;
        ~Abort() { s.abort(); }
    } abort_at_end{socket};
    if (path.isEmpty() || foreign)
        throw AppNotRunning(NOT_RUNNING_TEXT);
    socket.connectToServer(path);
    if (!socket.waitForConnected(CONNECT_WAIT_MS))
        throw AppNotRunning(NOT_RUNNING_TEXT);

    const Json request = {{"command", utf8(command)}, {"args", args.is_null() ? Json::object() : args}};
    const QByteArray line = QByteArray::fromStdString(dump_line(request)) + '\n';
    if (socket.write(line) != line.size())
        throw ConnectionError("无法发送本机请求");
    socket.flush();

    const double deadline = monotonic_seconds() + ANSWER_WAIT_S;
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        if (buffer.contains('\n'))
            break;
        if (buffer.size() > MAX_RESPONSE_BYTES)
            throw ConnectionError("串口助手响应超过上限");
        const double left = deadline - monotonic_seconds();
        if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left * 1000) + 1)) {
            buffer += socket.readAll();
            if (buffer.contains('\n'))
                break;
            throw ConnectionError("串口助手响应超时");
        }
    }
    const QByteArray answer = buffer.left(buffer.indexOf('\n'));
    JsonReadError error;
    auto reply = parse_strict(std::string_view(answer.constData(), answer.size()), &error);
    if (!reply)
        throw std::invalid_argument("the instance answered with text that is not JSON: " + error.message);
    return std::move(*reply);
}

void AgentClient::_start_background() const
{
    const QStringList command = background_command();
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setWorkingDirectory(program_root());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELDRIN_HOME"), home);
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        throw ConnectionError("无法启动 Norvane 后台实例：" + process.errorString().toStdString());
}

Json running_instances()
{
    std::vector<std::pair<QString, QString>> candidates = {{QStringLiteral("main"), ProfileStore::shared_home()}};
    QDir instances(QDir(ProfileStore::shared_home()).filePath(QStringLiteral("instances")));
    QStringList names = instances.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    names.sort();
    for (const QString& name : names) {
        const bool digits = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        if (digits)
            candidates.emplace_back(name, instances.filePath(name));
    }
    Json listed = Json::array();
    for (const auto& [id, folder] : candidates) {
        Json status;
        try {
            status = AgentClient({false, folder, {}}).request(QStringLiteral("status"));
        } catch (const ConnectionError&) {
            continue;
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (!status.is_object() || status.value("ok", Json()) != true)
            continue;
        listed.push_back({{"instance_id", utf8(id)},
                          {"process_id", status.value("process_id", Json())},
                          {"run_mode", status.value("run_mode", Json())},
                          {"visible", status.value("visible", Json())},
                          {"sessions", status.value("sessions", Json())}});
    }
    return listed;
}

}  // namespace nv
