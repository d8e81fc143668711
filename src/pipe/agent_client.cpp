#include "pipe/agent_client.h"

#include "clock.h"
#include "paths.h"
#include "pipe/pipe_protocol.h"
#include "text_rules.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace nv {

namespace {

constexpr int CONNECT_WAIT_MS = 1000;
constexpr double ANSWER_WAIT_S = 10.0;
constexpr double START_WAIT_S = 12.0;
constexpr auto RETRY_STEP = std::chrono::milliseconds(100);

const char NOT_RUNNING_TEXT[] = "串口助手未运行或本机通信不可用";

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

QString instance_home(const QString& instance_id)
{
    if (instance_id.isEmpty() || instance_id == u"main")
        return shared_home();
    if (!is_canonical_instance_number(instance_id))
        throw std::invalid_argument("实例编号无效");
    return QDir(shared_home()).filePath(QStringLiteral("instances/") + instance_id);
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

    const QByteArray line =
        json_line({{"command", utf8(command)}, {"args", args.is_null() ? Json::object() : args}});
    if (socket.write(line) != line.size())
        throw ConnectionError("无法发送本机请求");
    socket.flush();

    const double deadline = monotonic_seconds() + ANSWER_WAIT_S;
    QByteArray buffer;
    std::optional<QByteArrayView> answer;
    for (;;) {
        buffer += socket.readAll();
        if ((answer = first_line(buffer)))
            break;
        if (buffer.size() > MAX_RESPONSE_BYTES)
            throw ConnectionError("串口助手响应超过上限");
        const double left = deadline - monotonic_seconds();
        if (left <= 0 || !socket.waitForReadyRead(static_cast<int>(left * 1000) + 1)) {
            buffer += socket.readAll();
            if ((answer = first_line(buffer)))
                break;
            throw ConnectionError("串口助手响应超时");
        }
    }
    JsonReadError error;
    auto reply = parse_strict(std::string_view(answer->data(), answer->size()), &error);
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
    std::vector<std::pair<QString, QString>> candidates = {{QStringLiteral("main"), shared_home()}};
    QDir instances(QDir(shared_home()).filePath(QStringLiteral("instances")));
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
