#include "file_support.h"
#include "program_fixture.h"

#include "paths.h"
#include "workspace/profile_store.h"

#include <QLockFile>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nv {
namespace {

// ---- Pieces of the entry, in this process -----------------------------------

TEST(InstanceEntry, BackgroundStartIsAnArgumentAfterTheProgramName)
{
    const struct {
        std::vector<const char*> argv;
        bool background;
    } cases[] = {
        {{"Norvane"}, false},
        {{"Norvane", "--agent-background"}, true},
        {{"Norvane", "-x", "file.txt", "--agent-background"}, true},
        {{"--agent-background"}, false},
        {{"Norvane", "--agent-background=1", "--AGENT-BACKGROUND"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_background_start(static_cast<int>(c.argv.size()), c.argv.data()), c.background)
            << c.argv.back();
}

TEST(InstanceEntry, IdleRuleNeedsNoWindowNoWorkAndTheFullQuietTime)
{
    const IdleRule rule;
    const struct {
        bool visible;
        bool work;
        double quiet_s;
        bool expired;
    } cases[] = {
        {false, false, 300.0, true}, {false, false, 299.9, false}, {true, false, 1e6, false},
        {false, true, 1e6, false},   {false, false, -5.0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule.expired(c.visible, c.work, c.quiet_s), c.expired) << c.visible << c.work << c.quiet_s;
}

TEST(InstanceEntry, TestIdleVariableOnlyShortensTheRule)
{
    const struct {
        const char* value;
        int check_ms;
        double limit_s;
    } cases[] = {
        {"2", 2000, 2},     {"30", 30000, 30},   {"", 30000, 300},    {"0", 30000, 300},
        {"31", 30000, 300}, {"1.5", 30000, 300}, {"abc", 30000, 300},
    };
    for (const auto& c : cases) {
        qputenv("NORVANE_TEST_IDLE_SECONDS", c.value);
        const IdleRule rule = IdleRule::from_environment();
        EXPECT_EQ(rule.check_ms, c.check_ms) << c.value;
        EXPECT_EQ(rule.limit_s, c.limit_s) << c.value;
    }
    qunsetenv("NORVANE_TEST_IDLE_SECONDS");
}

class InstanceFolders : public ProgramFixture {
protected:
    // Holds the lock of numbered instance `number` as another instance would.
    void hold(int number)
    {
        const QString folder = path_in_home(QStringLiteral("instances/%1").arg(number));
        QDir().mkpath(folder);
        held.push_back(
            std::make_unique<QLockFile>(QDir(folder).filePath(QString::fromLatin1(LOCK_FILE_NAME))));
        held.back()->setStaleLockTime(0);
        ASSERT_TRUE(held.back()->tryLock(0)) << number;
    }

    std::vector<std::unique_ptr<QLockFile>> held;
};

TEST_F(InstanceFolders, InstanceLockIsTakenOncePerFolder)
{
    InstanceLock first = InstanceLock::try_take(path_in_home(QStringLiteral("a/b")));
    ASSERT_EQ(first.outcome(), InstanceLock::Outcome::taken);
    EXPECT_TRUE(QFile::exists(path_in_home(QStringLiteral("a/b/app.lock"))));

    EXPECT_EQ(InstanceLock::try_take(path_in_home(QStringLiteral("a/b"))).outcome(),
              InstanceLock::Outcome::held_elsewhere);

    first.release();
    EXPECT_FALSE(QFile::exists(path_in_home(QStringLiteral("a/b/app.lock"))));
    EXPECT_TRUE(InstanceLock::try_take(path_in_home(QStringLiteral("a/b"))).held());
}

TEST_F(InstanceFolders, TheFoldersMadeForTheLockAreTheUsersAlone)
{
    const ScopedUmask mask(022);
    const InstanceLock lock = InstanceLock::try_take(path_in_home(QStringLiteral("a/b")));
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(mode_of(path_in_home(QStringLiteral("a"))), 0700);
    EXPECT_EQ(mode_of(path_in_home(QStringLiteral("a/b"))), 0700);
}

TEST_F(InstanceFolders, FolderThatCannotBeMadeFailsInsteadOfLookingHeld)
{
    QFile blocker(path_in_home(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const InstanceLock lock = InstanceLock::try_take(path_in_home(QStringLiteral("file/sub")));
    EXPECT_EQ(lock.outcome(), InstanceLock::Outcome::failed);
    EXPECT_FALSE(lock.error().isEmpty());
}

TEST_F(InstanceFolders, FirstFreeNumberIsClaimed)
{
    const struct {
        std::vector<int> taken;
        int claimed;
    } cases[] = {{{}, 2}, {{2}, 3}, {{2, 3, 5}, 4}};
    for (const auto& c : cases) {
        held.clear();
        for (int number : c.taken)
            hold(number);
        std::optional<NumberedInstance> claimed = claim_numbered_instance(env.home.path());
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->number, c.claimed);
        EXPECT_EQ(claimed->home, path_in_home(QStringLiteral("instances/%1").arg(c.claimed)));
        EXPECT_TRUE(claimed->lock.held());
    }
}

TEST_F(InstanceFolders, NoNumberWhenAllAreTaken)
{
    for (int number = FIRST_INSTANCE_NUMBER; number <= LAST_INSTANCE_NUMBER; ++number)
        hold(number);
    EXPECT_FALSE(claim_numbered_instance(env.home.path()));
    EXPECT_FALSE(QFileInfo::exists(path_in_home(QStringLiteral("instances/1000"))));
}

TEST_F(InstanceFolders, NumberedInstanceHasItsOwnFolderAndThePrimarysProfile)
{
    std::optional<NumberedInstance> claimed = claim_numbered_instance(env.home.path());
    ASSERT_TRUE(claimed);
    enter_numbered_instance(*claimed, env.home.path());

    EXPECT_EQ(data_home(), path_in_home(QStringLiteral("instances/2")));
    EXPECT_EQ(ProfileStore::shared_home(), env.home.path());
    EXPECT_EQ(qgetenv("KELDRIN_INSTANCE_NUMBER"), "2");
    EXPECT_EQ(server_name(), server_name(instance_home(QStringLiteral("2"))));
    EXPECT_NE(server_name(), server_name(instance_home(QStringLiteral("main"))));
}

// ---- The program ------------------------------------------------------------

class EntryProgram : public ProgramFixture {};

TEST_F(EntryProgram, BackgroundInstanceAnswersAndShutsDown)
{
    QProcess& program = start_background();
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["run_mode"], "background");
    EXPECT_EQ((*status)["visible"], false);
    EXPECT_EQ((*status)["process_id"], program.processId());
    EXPECT_TRUE(QFile::exists(lock_path()));

    const std::optional<Json> answer = ask(QStringLiteral("shutdown"));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ(wait_for_exit(program), 0);
    EXPECT_FALSE(QFile::exists(lock_path()));
    EXPECT_FALSE(QFile::exists(pipe_path()));
    EXPECT_FALSE(ask(QStringLiteral("status")));
}

TEST_F(EntryProgram, SecondBackgroundStartLeavesTheFirstAlone)
{
    const QProcess& first = start_background();
    QProcess& second = start({QString::fromLatin1(BACKGROUND_ARG)});
    EXPECT_EQ(wait_for_exit(second, 5), 0);
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["process_id"], first.processId());
}

TEST_F(EntryProgram, NormalStartWithoutWindowEndsWithOneAndFreesTheFolder)
{
    QProcess& program = start({});
    EXPECT_EQ(wait_for_exit(program), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("the window is not part of this build"));
    EXPECT_FALSE(QFile::exists(lock_path()));
    EXPECT_FALSE(QFile::exists(pipe_path()));
    // The runtime was built and closed: its final save wrote the workspace.
    EXPECT_TRUE(QFile::exists(path_in_home(QStringLiteral("workspace.json"))));
    start_background();
}

TEST_F(EntryProgram, NormalStartMakesTheHeadlessPrimaryShowItsWindow)
{
    // This build has no window, so the primary answers "show" with an error
    // and the start fails; the primary goes on headless.
    const QProcess& primary = start_background();
    QProcess& program = start({});
    EXPECT_EQ(wait_for_exit(program), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("\"show\""));
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["process_id"], primary.processId());
    EXPECT_EQ((*status)["run_mode"], "background");
    EXPECT_FALSE(QFileInfo::exists(path_in_home(QStringLiteral("instances"))));
}

TEST_F(EntryProgram, IdleInstanceQuitsOnlyAfterTheQuietTime)
{
    // Idle checks every 3 s, quitting after 3 s without a request.
    QProcess& program = start_background({QStringLiteral("NORVANE_TEST_IDLE_SECONDS=3")});
    // Requests keep it alive over two checks past the idle limit...
    const double until = monotonic_seconds() + 6.5;
    while (monotonic_seconds() < until) {
        ASSERT_TRUE(ask(QStringLiteral("status"))) << "quit although asked every 0.2 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // ...and without them it ends by itself, freeing the folder.
    EXPECT_EQ(wait_for_exit(program, 15), 0);
    EXPECT_FALSE(QFile::exists(lock_path()));
}

TEST_F(EntryProgram, KilledInstanceCanBeStartedAgain)
{
    QProcess& first = start_background();
    const qint64 first_id = first.processId();
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    // The dead instance leaves its lock and socket behind.
    ASSERT_TRUE(QFile::exists(lock_path()));
    ASSERT_TRUE(QFile::exists(pipe_path()));

    QProcess& second = start_background();
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["process_id"], second.processId());
    EXPECT_NE((*status)["process_id"], first_id);
}

TEST_F(EntryProgram, ThePipeOutlivesAFullDescriptorTable)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers check that memory is readable through a pipe of their
    // own; with the table full that check fails and every virtual call is
    // reported as a call on a bad object, so the instance ends.
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    QProcess& program = start_background();
    const QString pid = QString::number(program.processId());
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    // A limit the instance reaches long before its own bound on connections.
    const qsizetype limit = descriptors.entryList(QDir::NoDotAndDotDot | QDir::System).size() + 12;
    ASSERT_LT(limit, MAX_OPEN_CONNECTIONS);
    ASSERT_EQ(QProcess::execute(QStringLiteral("prlimit"),
                                {QStringLiteral("--pid"), pid, QStringLiteral("--nofile=%1:%1").arg(limit)}),
              0);

    std::vector<int> silent;
    for (int i = 0; i < 4 * limit; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      QFile::encodeName(pipe_path()).constData());
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        silent.push_back(fd);
    }
    // Accepting fails from the moment the table is full.
    const double until = monotonic_seconds() + 20;
    while (descriptors.entryList(QDir::NoDotAndDotDot | QDir::System).size() < limit
           && monotonic_seconds() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few failed accepts
    for (int fd : silent)
        ::close(fd);

    EXPECT_TRUE(wait_for_status(30)) << "the pipe stopped listening";
    EXPECT_TRUE(QFileInfo::exists(pipe_path()));
}

TEST_F(EntryProgram, ALockNamingAnotherLiveProcessOfOursIsStale)
{
    // A crashed instance's lock whose process id now belongs to another live
    // Norvane: here an instance of another folder, whose own lock says just that.
    const QString other = path_in_home(QStringLiteral("other"));
    start({QString::fromLatin1(BACKGROUND_ARG)}, {QStringLiteral("KELDRIN_HOME=") + other});
    ASSERT_TRUE(wait_for_status(15, other));
    ASSERT_TRUE(QFile::copy(QDir(other).filePath(QString::fromLatin1(LOCK_FILE_NAME)), lock_path()));

    QProcess& second = start_background();
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status) << "the start took the stale lock for a running instance";
    EXPECT_EQ((*status)["process_id"], second.processId());
}

// What socat printed after sending one status request to the pipe: the
// answer, and its log (which tells whether it connected).
struct SocatRun {
    QByteArray answer;
    QByteArray log;
    bool connected() const { return log.contains("successfully connected"); }
};

// `prefix` runs socat as another user.
SocatRun socat_status(const QString& path, const QStringList& prefix = {})
{
    QProcess socat;
    const QStringList command = prefix
                                + QStringList{QStringLiteral("socat"),
                                              QStringLiteral("-d"),
                                              QStringLiteral("-d"),
                                              QStringLiteral("-t"),
                                              QStringLiteral("5"),
                                              QStringLiteral("-"),
                                              QStringLiteral("UNIX-CONNECT:") + path};
    socat.start(command.first(), command.mid(1));
    if (!socat.waitForStarted(5000))
        return {};
    socat.write("{\"command\": \"status\", \"args\": {}}\n");
    socat.closeWriteChannel();
    socat.waitForFinished(15000);
    return {socat.readAllStandardOutput(), socat.readAllStandardError()};
}

TEST_F(EntryProgram, AnotherUserGetsNoAnswer)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        GTEST_SKIP() << "needs root, setpriv and socat to act as another user";
    start_background();
    const QString path = pipe_path();
    // Open the folder and the socket to everyone, so that only the server's
    // own check of the peer stands between user nobody and the instance.
    ASSERT_EQ(::chmod(QFile::encodeName(env.runtime.path()).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0777), 0);
    const SocatRun as_root = socat_status(path);
    const SocatRun as_nobody = socat_status(path, {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                                   QStringLiteral("--regid=65534"),
                                                   QStringLiteral("--clear-groups")});
    ASSERT_EQ(::chmod(QFile::encodeName(env.runtime.path()).constData(), 0700), 0);

    EXPECT_TRUE(as_root.answer.startsWith("{\"ok\": true")) << as_root.log.toStdString();
    // Connected, so the refusal is the server's own, and got no answer.
    EXPECT_TRUE(as_nobody.connected()) << as_nobody.log.toStdString();
    EXPECT_EQ(as_nobody.answer, QByteArray());
    EXPECT_TRUE(ask(QStringLiteral("status")));
}

// ---- A second start against a primary played by the test --------------------

// Answers "status" and every other command as told, noting what it is asked.
class ScriptedPrimary : public CommandExecutor {
public:
    ScriptedPrimary(Json status, Json answer, std::vector<std::string>& asked)
        : _status(std::move(status)), _answer(std::move(answer)), _asked(asked)
    {
    }
    Json execute(const Json& command, const Json&) override
    {
        _asked.push_back(command.is_string() ? command.get<std::string>() : command.dump());
        return command == "status" ? _status : _answer;
    }

private:
    Json _status, _answer;
    std::vector<std::string>& _asked;
};

constexpr int ALL_NUMBERS = -1;

struct SecondStartCase {
    const char* name;
    const char* status;      // the primary's answer to "status"
    const char* answer;      // its answer to "show" and "profile_flush"
    std::vector<int> taken;  // numbered instances that run already
    int exit_code;
    std::vector<std::string> asked;
    int becomes = 0;  // the numbered instance the start turns into, 0 for none
};

const char OK[] = R"({"ok": true})";
const char BACKGROUND[] = R"({"ok": true, "run_mode": "background"})";
const char WINDOWED[] = R"({"ok": true, "run_mode": "gui_attached"})";
const char FAILED[] = R"({"ok": false, "error": "internal_error"})";

const SecondStartCase SECOND_STARTS[] = {
    {"HeadlessPrimaryShowsItsWindow", BACKGROUND, OK, {}, 0, {"status", "show"}},
    {"RefusedShowFails", BACKGROUND, FAILED, {}, 1, {"status", "show"}},
    // The numbered instance is built, then fails for want of a window.
    {"WindowedPrimaryGetsInstanceTwo", WINDOWED, OK, {}, 1, {"status", "profile_flush"}, 2},
    {"RunningNumberIsSkipped", WINDOWED, OK, {2, 3}, 1, {"status", "profile_flush"}, 4},
    {"ErrorStatusCountsAsWindowed", FAILED, OK, {}, 1, {"status", "profile_flush"}, 2},
    {"RefusedFlushFails", WINDOWED, FAILED, {}, 1, {"status", "profile_flush"}},
    {"NoFreeNumberFails", WINDOWED, OK, {ALL_NUMBERS}, 1, {"status", "profile_flush"}},
};

// The primary played by this process: it holds the primary's lock and serves
// its pipe with scripted answers.
class PlayedPrimary : public InstanceFolders {
protected:
    void play_primary(const char* status, const char* answer)
    {
        hold_primary_lock();
        service = std::make_unique<AgentService>(
            &host, std::make_unique<ScriptedPrimary>(Json::parse(status), Json::parse(answer), asked),
            env.home.path());
    }
    void hold_primary_lock()
    {
        primary_lock = std::make_unique<QLockFile>(lock_path());
        primary_lock->setStaleLockTime(0);
        ASSERT_TRUE(primary_lock->tryLock(0));
    }

    std::unique_ptr<QLockFile> primary_lock;
    std::vector<std::string> asked;
    QObject host;
    std::unique_ptr<AgentService> service;
};

class SecondStart : public PlayedPrimary, public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStart, FollowsThePrimarysAnswers)
{
    const SecondStartCase& c = GetParam();
    play_primary(c.status, c.answer);
    for (int number : c.taken) {
        if (number != ALL_NUMBERS) {
            hold(number);
            continue;
        }
        for (int n = FIRST_INSTANCE_NUMBER; n <= LAST_INSTANCE_NUMBER; ++n)
            hold(n);
    }

    QProcess& program = start({});
    EXPECT_EQ(wait_for_exit(program), c.exit_code) << program.readAllStandardError().toStdString();
    EXPECT_EQ(asked, c.asked);

    const auto instance_file = [&](int number, const char* name) {
        return path_in_home(QStringLiteral("instances/%1/%2").arg(number).arg(QString::fromLatin1(name)));
    };
    if (c.becomes) {
        // It ran in its own folder, tried no number after its own, and freed its lock.
        EXPECT_TRUE(QFile::exists(instance_file(c.becomes, "workspace.json")));
        EXPECT_FALSE(QFile::exists(instance_file(c.becomes, LOCK_FILE_NAME)));
        EXPECT_FALSE(QFileInfo::exists(path_in_home(QStringLiteral("instances/%1").arg(c.becomes + 1))));
    } else if (c.taken.empty()) {
        EXPECT_FALSE(QFileInfo::exists(path_in_home(QStringLiteral("instances"))));
    }
    // The primary's own folder is never written by the second start.
    EXPECT_FALSE(QFile::exists(path_in_home(QStringLiteral("workspace.json"))));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondStart, ::testing::ValuesIn(SECOND_STARTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayedPrimary, BackgroundStartAsksNothing)
{
    play_primary(BACKGROUND, OK);
    QProcess& program = start({QString::fromLatin1(BACKGROUND_ARG)});
    EXPECT_EQ(wait_for_exit(program, 5), 0);
    EXPECT_TRUE(asked.empty());
}

TEST_F(PlayedPrimary, SilentPrimaryFailsTheStart)
{
    // The lock is held, but nobody answers on the pipe.
    hold_primary_lock();
    QProcess& program = start({});
    EXPECT_EQ(wait_for_exit(program), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("did not answer"));
}

}  // namespace
}  // namespace nv
