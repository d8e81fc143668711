/*
 * Drives the agent's local socket from both ends: raw bytes over a Unix socket show the framing,
 * the size limits, the error answers and the bound on open connections, while AgentClient shows
 * the client's side. Service and test share one event loop, so a blocking exchange goes through
 * serve_while, which lets the service work while the exchange waits. AgentPipe has a "main"
 * instance running before the test body starts; PipeFolders leaves the start to its tests, because
 * the environment must be changed before the socket's folder is chosen. The tests at the end check
 * names, instance homes and the desktop check without a service.
 */
#include "clock.h"
#include "pipe_fixture.h"

#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nv {
namespace {

// Runs the commands it is given as data: {"command": "echo"} answers the
// arguments, others fail the way the controller's faults do.
class FakeController : public CommandExecutor {
public:
    Json execute(const Json& command, const Json& args) override
    {
        // The blob alone fills the response limit, so the keys and quotes around it push the
        // serialized answer past it.
        if (command == "big")
            return {{"ok", true}, {"blob", std::string(MAX_RESPONSE_BYTES, 'x')}};
        // An invalid_argument has to reach the client as bad_request, like malformed input; the
        // runtime_error below becomes internal_error.
        if (command == "value_error")
            throw std::invalid_argument("bad value");
        if (command == "crash")
            throw std::runtime_error("disk full");
        // The arguments go back as they came, so a test can see what the service made of a missing
        // or null "args".
        return {{"ok", true}, {"command", command}, {"args", args}};
    }
};

// Sends raw bytes over the socket and reads the whole answer; with
// `half_close` the sending side is shut after the bytes.
std::string raw_exchange(const QString& path, const std::string& bytes, bool half_close = false)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const timeval patience{60, 0};  // a server that never answers fails the test, never hangs it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toLocal8Bit().constData());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // The text is a result in its own right: AnotherUserCannotReachThePipe compares with it to
        // tell an unreachable socket from an answer.
        return "connect failed";
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
        // SIGPIPE and end the test process; with it send returns -1 and the loop stops.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server may answer and close before reading everything
        sent += static_cast<std::size_t>(n);
    }
    // Shutting only the sending side gives the server an end of stream while the answer, if there
    // is one, can still be read.
    if (half_close)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[65536];
    ssize_t n;
    // The loop ends at 0, when the server has closed, and at -1, which includes the 60 s timeout.
    // What arrived before that is returned in both cases.
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

class AgentPipe : public PipeFixture {
protected:
    void SetUp() override
    {
        PipeFixture::SetUp();
        run_instance(QStringLiteral("main"), std::make_unique<FakeController>());
        path = socket_path(server_name());
    }
    // The sending side stays open, so the answer must be set off by the line end or the size
    // limit, not by an end of stream. It needs an answer of at least one byte for back();
    // exchanges that should end in silence call raw_exchange themselves.
    Json ask(const std::string& bytes)
    {
        const std::string answer = serve_while([&] { return raw_exchange(path, bytes); });
        EXPECT_EQ(answer.back(), '\n');
        return Json::parse(answer);
    }

    QString path;
};

TEST_F(AgentPipe, ClientRequestIsAnsweredByTheController)
{
    const Json reply = serve_while([] {
        // The three members are auto start, an explicit home and an instance name; false and two
        // empty values address the default instance and start nothing. The non-ASCII argument
        // shows that UTF-8 survives both directions.
        return AgentClient({false, {}, {}}).request(QStringLiteral("status"), {{"name", "端口"}});
    });
    EXPECT_EQ(reply, Json::parse(R"({"ok": true, "command": "status", "args": {"name": "端口"}})"));
}

TEST_F(AgentPipe, RequestSizeLimitCountsEveryReceivedByte)
{
    // Spaces after the object keep the JSON valid at the wanted length. The size must be at least
    // the 19 bytes of the command, or the unsigned subtraction wraps.
    const auto padded = [](std::size_t size) {
        std::string line = R"({"command": "echo"})";
        return line + std::string(size - line.size(), ' ');
    };
    // The line end counts too: MAX_REQUEST_BYTES - 1 bytes plus "\n" are exactly the limit and
    // pass, while one more space makes limit + 1 and is refused.
    EXPECT_EQ(ask(padded(MAX_REQUEST_BYTES - 1) + "\n")["ok"], true);
    EXPECT_EQ(ask(padded(MAX_REQUEST_BYTES) + "\n")["error"], "request_too_large");
    // There is no line end here and the sending side stays open, so the refusal has to come from
    // the byte count alone.
    EXPECT_EQ(ask(std::string(MAX_REQUEST_BYTES + 1, 'x'))["error"], "request_too_large");
}

TEST_F(AgentPipe, OnlyTheFirstLineCounts)
{
    // Both lines arrive in one write. A second answer would also make Json::parse in ask fail, as
    // it accepts one value only.
    const Json reply = ask("{\"command\": \"echo\", \"args\": {\"a\": 1}}\n{\"command\": \"other\"}\n");
    EXPECT_EQ(reply["command"], "echo");
    EXPECT_EQ(ask("{\"command\": \"echo\"}\n")["args"], nullptr);
    EXPECT_EQ(ask("{\"command\": \"echo\", \"args\": null}\n")["args"], nullptr);
}

TEST_F(AgentPipe, FaultsBecomeErrorAnswers)
{
    // The first case is valid JSON but not an object, the second holds a byte that UTF-8 does not
    // allow. The last two parse well and fail inside the controller.
    const std::pair<std::string, const char*> cases[] = {
        {"[1, 2]\n", "bad_request"},
        {"{\"command\": \"\xFF\"}\n", "bad_request"},
        {"not json\n", "bad_request"},
        {"{\"command\": \"value_error\"}\n", "bad_request"},
        {"{\"command\": \"crash\"}\n", "internal_error"},
    };
    for (const auto& [bytes, code] : cases)
        EXPECT_EQ(ask(bytes)["error"], code) << bytes;
    // Compared as raw text to show that the oversized answer is replaced as a whole by a short
    // error line, not cut off in the middle.
    const std::string big = serve_while([&] { return raw_exchange(path, "{\"command\": \"big\"}\n"); });
    EXPECT_EQ(big, "{\"ok\": false, \"error\": \"response_too_large\"}\n");
}

TEST_F(AgentPipe, ServiceKeepsServingAfterAbandonedConnections)
{
    // Repeated so that a connection or buffer kept from an abandoned round would pile up before
    // the final request.
    for (int i = 0; i < 20; ++i) {
        // Closed before its line ended: no answer, and nothing kept.
        const std::string answer = serve_while(
            [&] { return raw_exchange(path, "{\"command\": \"echo\"", true); });
        EXPECT_EQ(answer, "");
    }
    EXPECT_EQ(ask("{\"command\": \"echo\"}\n")["ok"], true);
}

// A connected socket that sends nothing.
int idle_connection(const QString& path)
{
    // The caller owns the returned descriptor and closes it; -1 marks a failed connection, which
    // the test counts before it relies on the number of clients.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.toLocal8Bit().constData());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection by the monotonic `deadline`.
bool closed_by_server(int fd, double deadline)
{
    // The remaining time is worked out again after each wake-up. The extra millisecond makes up
    // for the cast: 0.0004 s left would become a timeout of 0 and spin, and becomes 1 instead. A
    // deadline already past returns false without looking at the socket.
    for (double left = deadline - monotonic_seconds(); left > 0; left = deadline - monotonic_seconds()) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left * 1000) + 1) > 0) {
            char byte;
            // poll reports both data and a closed peer as readable. recv tells them apart: 0 or an
            // error means closed, while a byte is dropped and the wait goes on.
            if (::recv(fd, &byte, 1, 0) <= 0)
                return true;
        }
    }
    return false;
}

TEST_F(AgentPipe, ConnectionsWithoutALineAreBoundedAndDropped)
{
    // More silent clients than the service keeps open at once.
    std::vector<int> silent;
    for (int i = 0; i < MAX_OPEN_CONNECTIONS + 8; ++i)
        silent.push_back(idle_connection(path));
    // With fewer real connections the bound might not be exceeded and the rest of the test would
    // prove nothing.
    ASSERT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
    // Clients beyond the bound have to wait for a place before their own time runs, hence several
    // deadlines plus 20 s of slack. A deadline of 1000 ms would give 4 + 20 = 24 s.
    const double wait_s = 4.0 * FIRST_LINE_DEADLINE_MS / 1000 + 20;
    const double started = monotonic_seconds();  // the loop accepts them from now on

    const auto [closed, answered] = serve_while([&] {
        // A client with a line queues behind them until one of them is dropped.
        const std::string answer = raw_exchange(path, "{\"command\": \"echo\"}\n");
        // Taken before the closing checks, which may block for a long time and would blur when the
        // answer came.
        const double answered_at = monotonic_seconds();
        std::vector<bool> ends;
        // One deadline is shared by the whole list, so the total wait stays bounded however many
        // connections are checked.
        const double deadline = monotonic_seconds() + wait_s;
        for (int fd : silent)
            ends.push_back(closed_by_server(fd, deadline));
        return std::pair(ends, std::pair(answer, answered_at));
    });
    // The test's ends stay open until here, so a close seen above can only have come from the
    // server.
    for (int fd : silent)
        ::close(fd);
    EXPECT_EQ(Json::parse(answered.first, nullptr, false).value("ok", Json()), true) << answered.first;
    for (std::size_t i = 0; i < closed.size(); ++i)
        EXPECT_TRUE(closed[i]) << "silent connection " << i << " was kept";
    // Only the first silent ones' deadline made room for it.
    EXPECT_GE(answered.second - started, FIRST_LINE_DEADLINE_MS / 1000.0 - 0.5)
        << "served beyond the bound of open connections";
}

// Where the socket goes when the runtime folder is missing or unfit: the
// service listens and answers, and its path fits a local socket.
class PipeFolders : public PipeFixture {
protected:
    void SetUp() override
    {
        PipeFixture::SetUp();
        // QTemporaryDir makes a folder private to its user. Opened to 0755, it no longer shields
        // what lies inside, so the socket's privacy has to come from the folder chosen below it.
        ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
        env.set("TMPDIR", QFile::encodeName(tmp.path()));
        env.set("HOME", QFile::encodeName(home.path()));
    }

    // The client is given no path, so it has to arrive at the service's socket by its own choice
    // of folder.
    Json status()
    {
        return serve_while([] { return AgentClient({false, {}, {}}).request(QStringLiteral("status")); });
    }

    QString shared_temporary() const { return tmp.filePath(QStringLiteral("keldrin-%1").arg(::geteuid())); }

    QTemporaryDir tmp, home;
};

TEST_F(PipeFolders, AFolderOfAnotherUserInTheTemporaryFolderIsPassedBy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    // Without a runtime folder the temporary folder comes into play, which is where the obstacle
    // stands.
    env.unset("XDG_RUNTIME_DIR");
    const QByteArray shared = QFile::encodeName(shared_temporary());
    const QByteArray elsewhere = QFile::encodeName(tmp.filePath(QStringLiteral("elsewhere")));
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a folder", [&] { return ::mkdir(shared.constData(), 0700) == 0; }},
        {"a link",
         [&] {
             return ::mkdir(elsewhere.constData(), 0700) == 0
                    && ::lchown(elsewhere.constData(), 65534, 65534) == 0
                    && ::symlink(elsewhere.constData(), shared.constData()) == 0;
         }},
        {"a file", [&] { return ::close(::open(shared.constData(), O_CREAT | O_WRONLY, 0600)) == 0; }},
    };
    for (const auto& c : cases) {
        // lchown changes a link itself, where chown would follow it and leave the link with root.
        // The obstacle must be complete before run_instance, since the folder is chosen at the
        // start.
        ASSERT_TRUE(c.make() && ::lchown(shared.constData(), 65534, 65534) == 0) << c.what;
        run_instance(QStringLiteral("main"), std::make_unique<FakeController>());
        EXPECT_EQ(status()["ok"], true) << c.what;
        EXPECT_TRUE(socket_path(server_name()).startsWith(home.path())) << c.what;
        // The service stops before its surroundings are cleared. Of the removals that follow,
        // unlink takes the file or the link and rmdir the folders; those that do not fit fail
        // without effect, and the name is free for the next case.
        services.clear();
        ::unlink(shared.constData());
        ::rmdir(shared.constData());
        ::rmdir(elsewhere.constData());
    }
}

TEST_F(PipeFolders, APathTooLongForASocketGivesWayOrNamesTheLimit)
{
    // A runtime folder that is private but too deep for the socket's name.
    const QString deep = QDir(env.runtime.path()).filePath(QString(60, u'r') + u'/' + QString(40, u'r'));
    // The two folder names alone take 60 + 1 + 40 = 101 bytes, and a separator and the 38
    // characters of the server name follow, which is well past 107.
    ASSERT_TRUE(QDir().mkpath(deep));
    // Private permissions make sure the folder is passed by for its length and not for its mode.
    ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0700), 0);
    env.set("XDG_RUNTIME_DIR", QFile::encodeName(deep));

    run_instance(QStringLiteral("main"), std::make_unique<FakeController>());
    EXPECT_EQ(status()["ok"], true);
    EXPECT_TRUE(socket_path(server_name()).startsWith(home.path()));
    // Measured in encoded bytes, as the socket address stores them; a QString's length would count
    // UTF-16 units.
    EXPECT_LE(QFile::encodeName(socket_path(server_name())).size(), MAX_SOCKET_PATH_BYTES);
    services.clear();

    // Nowhere short enough: the start fails naming the limit.
    env.set("HOME", QFile::encodeName(deep));
    // XDG_RUNTIME_DIR still names the deep folder as well, so none of the three places offers a
    // path that fits.
    env.set("TMPDIR", QFile::encodeName(deep));
    try {
        run_instance(QStringLiteral("main"), std::make_unique<FakeController>());
        ADD_FAILURE() << "listened on a path a socket cannot have";
    } catch (const std::runtime_error& e) {
        // On Linux sun_path has 108 bytes, and one of them is the terminating zero.
        EXPECT_NE(std::string(e.what()).find("longer than the 107 bytes a local socket allows"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(AgentPipe, NoInstanceMeansAppNotRunning)
{
    // The fixture has started an instance already; dropping it leaves the client with nobody to
    // reach.
    services.clear();
    try {
        AgentClient({false, {}, {}}).request(QStringLiteral("status"));
        FAIL() << "expected AppNotRunning";
    } catch (const AppNotRunning& e) {
        EXPECT_STREQ(e.what(), "串口助手未运行或本机通信不可用");
    }
    // Numbered instances and explicit folders never start anything.
    EXPECT_FALSE(AgentClient({true, {}, QStringLiteral("7")}).auto_start);
    EXPECT_FALSE(AgentClient({true, shared_home(), {}}).auto_start);
    // "main" written out means the default instance, so the wish to auto start is kept.
    EXPECT_TRUE(AgentClient({true, {}, QStringLiteral("main")}).auto_start);
}

TEST_F(AgentPipe, AnotherUserCannotReachThePipe)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Giving up root cannot be undone, so it happens in a child process. The group goes first,
    // because after setuid the right to change it is gone. The child leaves by _exit, which skips
    // the cleanup that belongs to the parent, with 0 for unreachable, 1 for connected and 3 if the
    // ids could not be changed.
    const pid_t child = ::fork();
    if (child == 0) {
        // As "nobody": the private folder keeps the socket out of reach.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(raw_exchange(path, "{\"command\": \"echo\"}\n") == "connect failed" ? 0 : 1);
    }
    int status = 0;
    // Events are handled while waiting: a child that did connect would need the service to answer
    // before it could end and report that.
    while (::waitpid(child, &status, WNOHANG) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AgentPipeNames, PipeNameIgnoresLetterCase)
{
    EXPECT_EQ(server_name(QStringLiteral("/tmp/No/Such/Folder")),
              server_name(QStringLiteral("/tmp/no/such/folder")));
    EXPECT_NE(server_name(QStringLiteral("/tmp/a")), server_name(QStringLiteral("/tmp/b")));
    EXPECT_TRUE(server_name(QStringLiteral("/tmp/a")).startsWith(u"keldrin-agent-"));
    // The prefix "keldrin-agent-" has 14 characters and 24 more follow, whatever the length of the
    // folder's path.
    EXPECT_EQ(server_name(QStringLiteral("/tmp/a")).size(), 14 + 24);
}

TEST(AgentPipeNames, InstanceHomes)
{
    QTemporaryDir shared;
    ScopedEnvironment env;
    env.set("KELDRIN_SHARED_HOME", QFile::encodeName(shared.path()));
    EXPECT_EQ(instance_home(), shared.path());
    EXPECT_EQ(instance_home(QStringLiteral("main")), shared.path());
    EXPECT_EQ(instance_home(QStringLiteral("999")), shared.path() + QStringLiteral("/instances/999"));
    // "02", "+2" and " 2" would all read as the number 2; accepting them would give one instance
    // several names. "1" and "1000" lie just outside the accepted numbers.
    for (const char* bad : {"1", "1000", "02", "+2", " 2", "x", "0"})
        EXPECT_THROW(instance_home(QString::fromLatin1(bad)), std::invalid_argument) << bad;
}

TEST(AgentPipeNames, OffscreenSkipsTheDesktopCheck)
{
    ScopedEnvironment env;
    env.set("QT_QPA_PLATFORM", "offscreen");
    EXPECT_NO_THROW(require_desktop_access());
    env.unset("QT_QPA_PLATFORM");
    EXPECT_NO_THROW(require_desktop_access());  // off Windows the desktop user is unknown
    // Null stands for "not known" and differs from false, which would claim another user.
    EXPECT_TRUE(desktop_context()["same_desktop_user"].is_null());
}

}  // namespace
}  // namespace nv
