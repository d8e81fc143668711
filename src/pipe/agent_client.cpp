/*
 * Sends one JSON command to an instance over a local socket and returns the parsed reply, starting
 * a background instance when that is allowed and none answers. The home folder ties both halves
 * together: it gives the socket path for _send() and reaches the spawned process as KELDRIN_HOME.
 * request() tries once, then spawns and retries until an answer, a failed exit or a deadline. The
 * spawned process outlives the call; a pid not yet reaped moves to started_children, guarded by
 * started_lock, and is collected before a later start.
 */
#include "pipe/agent_client.h"

#include "clock.h"
#include "paths.h"
#include "pipe/pipe_protocol.h"
#include "text_rules.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace nv {

namespace {

constexpr int CONNECT_WAIT_MS = 1000;
constexpr double ANSWER_WAIT_S = 10.0;
constexpr double START_WAIT_S = 12.0;
constexpr auto RETRY_STEP = std::chrono::milliseconds(100);

const char NOT_RUNNING_TEXT[] = "串口助手未运行或本机通信不可用";

const char START_FAILED_TEXT[] = "无法启动 Norvane 后台实例：";
// What an early exit reports of the instance's standard error: its last lines.
constexpr int STDERR_TAIL_LINES = 5;
constexpr qsizetype STDERR_KEPT_BYTES = 4096;

// Background instances this process started and has not reaped yet: they
// stay its children, so that an early exit can be told with its status.
std::mutex started_lock;
std::vector<pid_t> started_children;

// waitpid() gives 0 while a child still runs, its pid once reaped and -1 when there is no such
// child to wait for. The last two both drop the entry, so a pid the system may reuse is not waited
// for again.
void reap_finished_children()
{
    const std::lock_guard guard(started_lock);
    std::erase_if(started_children, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// A background instance being started: its process and the read end of its
// standard error, kept only while the start is awaited. Afterwards the
// instance's writes there fail harmlessly (it ignores SIGPIPE), and the
// process is reaped whenever it ends.
class StartedInstance {
public:
    explicit StartedInstance(const QString& home)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw ConnectionError(START_FAILED_TEXT + std::string(std::strerror(errno)));
        // Reads must not block: _drain() runs between connection attempts and has to return when
        // the instance has written nothing.
        _stderr = pipe[0];
        ::fcntl(_stderr, F_SETFL, O_NONBLOCK);
        const int code = spawn(home, pipe[1]);
        ::close(pipe[1]);
        // The destructor does not run when a constructor throws, so the read end is closed here.
        if (code != 0) {
            ::close(_stderr);
            throw ConnectionError(START_FAILED_TEXT + std::string(std::strerror(code)));
        }
    }
    ~StartedInstance()
    {
        ::close(_stderr);
        if (_pid > 0) {
            const std::lock_guard guard(started_lock);
            started_children.push_back(_pid);
        }
    }
    StartedInstance(const StartedInstance&) = delete;
    StartedInstance& operator=(const StartedInstance&) = delete;

    // Throws a ConnectionError with the exit status and the last lines of
    // standard error when the instance ended with a failure. An exit code of
    // 0 is a background start that found an instance already holding the
    // folder, which may still come to answer.
    void check_early_exit()
    {
        // Emptying the pipe on each poll also keeps it from filling up and blocking an instance
        // that writes a lot while starting.
        _drain();
        int status = 0;
        if (_pid <= 0 || ::waitpid(_pid, &status, WNOHANG) != _pid)
            return;
        // The pid is reaped and may be reused; zero stops later calls from waiting on it and the
        // destructor from listing it.
        _pid = 0;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
        _drain();
        const QString ending = WIFEXITED(status) ? QStringLiteral("退出码 %1").arg(WEXITSTATUS(status))
                                                 : QStringLiteral("信号 %1").arg(WTERMSIG(status));
        const QString tail = _tail();
        throw ConnectionError(START_FAILED_TEXT + utf8(ending) + (tail.isEmpty() ? "" : "：" + utf8(tail)));
    }

private:
    int spawn(const QString& home, int stderr_write)
    {
        const QStringList command = background_command();
        // argv holds bare pointers into args, so args must stay unchanged until the spawn; envp
        // and variables are paired the same way.
        std::vector<QByteArray> args;
        for (const QString& arg : command)
            args.push_back(QFile::encodeName(arg));
        std::vector<char*> argv;
        for (QByteArray& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        std::vector<QByteArray> variables;
        // An inherited KELDRIN_HOME is left out so that the instance sees a single entry of that
        // name. The 13 characters compared include the equals sign, so a longer name such as
        // KELDRIN_HOME_X is kept.
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "KELDRIN_HOME=", 13) != 0)
                variables.emplace_back(*entry);
        variables.push_back("KELDRIN_HOME=" + QFile::encodeName(home));
        std::vector<char*> envp;
        for (QByteArray& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, stderr_write, 2);
        const QByteArray folder = QFile::encodeName(program_root());
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
        // Its own session, as a detached start gives: the client's terminal
        // or session ending must not end the instance.
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
        const int code = ::posix_spawn(&_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        if (code != 0)
            _pid = 0;
        return code;
    }

    // Stops at end of file, or at the error a non-blocking read gives on an empty pipe. Only the
    // newest bytes stay: 4000 held plus 500 read makes 4500, so the oldest 404 go.
    void _drain()
    {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(_stderr, chunk, sizeof chunk)) > 0) {
            _errors.append(chunk, n);
            if (_errors.size() > STDERR_KEPT_BYTES)
                _errors.remove(0, _errors.size() - STDERR_KEPT_BYTES);
        }
    }

    // With seven non-empty lines, mid(2) keeps the last five. The first of them may be cut short,
    // since _drain() trims by bytes.
    QString _tail() const
    {
        QStringList lines = QString::fromUtf8(_errors).split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() > STDERR_TAIL_LINES)
            lines = lines.mid(lines.size() - STDERR_TAIL_LINES);
        return lines.join(u'\n');
    }

    pid_t _pid = 0;
    int _stderr = -1;
    QByteArray _errors;
};

// Accepts 2 to 999 in one spelling each: "1", "02" and "1000" all fail. Digits alone keep
// separators out of the path instance_home() builds, and the length limit keeps toInt() within
// range.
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

// Automatic start holds only for the main instance in its default folder; giving a home or a
// number turns it off even when the option asks for it. A given home is used as it stands, without
// checking instance_id.
AgentClient::AgentClient(const Options& options)
    : auto_start(options.auto_start && options.home.isEmpty()
                 && (options.instance_id.isEmpty() || options.instance_id == u"main")),
      home(options.home.isEmpty() ? instance_home(options.instance_id) : options.home)
{
}

// Repeating the command cannot run it twice, because _send() throws AppNotRunning only before it
// writes anything. Other errors, such as an answer timeout, go straight to the caller without a
// retry.
Json AgentClient::request(const QString& command, const Json& args) const
{
    require_desktop_access();
    try {
        return _send(command, args);
    } catch (const AppNotRunning&) {
        if (!auto_start)
            throw;
    }
    reap_finished_children();
    StartedInstance started(home);
    const double deadline = monotonic_seconds() + START_WAIT_S;
    while (monotonic_seconds() < deadline) {
        std::this_thread::sleep_for(RETRY_STEP);
        started.check_early_exit();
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
    // lstat() examines the path itself and not a link's target. An entry owned by another user
    // counts as no running instance, and no connection is tried.
    const bool foreign = !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0
                         && info.st_uid != ::geteuid();
    QLocalSocket socket;
    // Declared after the socket, so it is destroyed first and drops the connection on every way
    // out, by return or by throw.
    struct Abort {
        QLocalSocket& s;
        ~Abort() { s.abort(); }
    } abort_at_end{socket};
    if (path.isEmpty() || foreign)
        throw AppNotRunning(NOT_RUNNING_TEXT);
    socket.connectToServer(path);
    if (!socket.waitForConnected(CONNECT_WAIT_MS))
        throw AppNotRunning(NOT_RUNNING_TEXT);

    const QByteArray line = json_line(
        {{"command", utf8(command)}, {"args", args.is_null() ? Json::object() : args}});
    if (socket.write(line) != line.size())
        throw ConnectionError("无法发送本机请求");
    socket.flush();

    const double deadline = monotonic_seconds() + ANSWER_WAIT_S;
    QByteArray buffer;
    // A view into buffer, which must therefore not change between finding the line and parsing it.
    std::optional<QByteArrayView> answer;
    for (;;) {
        buffer += socket.readAll();
        if ((answer = first_line(buffer)))
            break;
        if (buffer.size() > MAX_RESPONSE_BYTES)
            throw ConnectionError("串口助手响应超过上限");
        const double left = deadline - monotonic_seconds();
        // The added millisecond rounds up: 0.0004 s left would otherwise become a wait of 0. A
        // false result can also mean that the peer closed after answering, hence the last read
        // before giving up.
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

// Asks main first, then the numbered folders one after another. A candidate that cannot be reached
// or answers with text that is not JSON is skipped, but one that accepts and stays silent holds up
// the whole list until its wait ends.
Json running_instances()
{
    std::vector<std::pair<QString, QString>> candidates = {{QStringLiteral("main"), shared_home()}};
    QDir instances(QDir(shared_home()).filePath(QStringLiteral("instances")));
    QStringList names = instances.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Plain text order, so "10" comes before "2".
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
            // Automatic start is off here, so listing the instances does not launch one.
            status = AgentClient({false, folder, {}}).request(QStringLiteral("status"));
        } catch (const ConnectionError&) {
            continue;
        } catch (const std::invalid_argument&) {
            continue;
        }
        // The object test comes first because value() throws on other JSON types. A missing "ok"
        // reads as null and is skipped too.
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
