/*
 * Checks how several instances share one profile.json in a common home while each keeps a
 * workspace.json of its own. An Instance pairs a workspace with its store; start() loads it, the
 * test edits the workspace, and publish() merges the edits into the profile and then writes the
 * instance's own file. Two instances in one test stand for two running programs. Many checks look
 * at the files and revision numbers, since these show what was written, what stayed local and what
 * was refused. Other tests hold the lock, fill the disk or damage the profile.
 */
#include "file_support.h"
#include "workspace/profile_store.h"

#include "text_rules.h"
#include "workspace/document.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nv {
namespace {

// Keeps the order of the list, which matters where a changed item is expected at the end. An item
// without an id gives an empty string, so it shows in the comparison.
std::vector<std::string> ids_of(const Json& list)
{
    std::vector<std::string> ids;
    for (const Json& item : list)
        ids.push_back(item.value("id", std::string()));
    return ids;
}

// Another process holding "profile.lock" until this object goes away.
class LockHolder {
public:
    // Forks a child that takes the lock and reports through one pipe, then waits on a second pipe
    // for the end of this object. If a pipe cannot be made, locked() stays false and the
    // destructor has nothing to release.
    explicit LockHolder(const QString& lock_path)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        _pid = fork();
        // The child has to close its own copy of the write end of "release". While any copy is
        // open, its read below would not see the end of the pipe.
        if (_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            QLockFile lock(lock_path);
            // Tries once without waiting and sends the outcome either way, so the parent is not
            // left waiting for an answer.
            const char locked = lock.tryLock(0) ? '1' : '0';
            (void)!::write(ready[1], &locked, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // ends when the test closes its end
            // _exit runs no destructors, so the lock has to be given up by hand.
            lock.unlock();
            // Leaves without the exit handlers and test state that the fork copied from the
            // parent.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        _release = release[1];
        char locked = '0';
        // Blocks until the child has tried the lock, so the answer is final when the constructor
        // returns. A child that died first closes the pipe, the read gives 0 bytes, and the lock
        // counts as not held.
        _locked = ::read(ready[0], &locked, 1) == 1 && locked == '1';
        ::close(ready[0]);
    }

    // Closing the pipe tells the child to unlock, and waiting for it makes sure the lock is free
    // when this returns. The other order would wait for a child that is itself still waiting.
    ~LockHolder()
    {
        if (_release >= 0)
            ::close(_release);
        if (_pid > 0)
            waitpid(_pid, nullptr, 0);
    }

    bool locked() const { return _locked; }

private:
    pid_t _pid = -1;
    int _release = -1;
    bool _locked = false;
};

// One started instance: its workspace and its store.
struct Instance {
    // Creating the store reads nothing into the workspace; that takes a call of load(), which
    // tests of a failing load make themselves.
    explicit Instance(const QString& local_path) : store(local_path) {}
    Workspace ws = fresh_workspace();
    ProfileStore store;
};

// Gives each test a shared home and a numbered instance's folder inside one temporary folder, and
// points the environment at that home for the length of the test.
class ProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset variable is kept as nullopt, apart from one set to an empty text, so that
        // TearDown can restore either state.
        for (const char* name : {"KELDRIN_SHARED_HOME", "KELDRIN_HOME"})
            _saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                      : std::nullopt);
        // Has to come before the first store is used, or the test would work on the real shared
        // home of whoever runs it.
        qputenv("KELDRIN_SHARED_HOME", QFile::encodeName(home));
    }

    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run later.
    void TearDown() override
    {
        for (const auto& [name, value] : _saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

    QString in_home(const char* name) const { return QDir(home).filePath(QString::fromLatin1(name)); }
    QString in_numbered(const char* name) const { return QDir(numbered).filePath(QString::fromLatin1(name)); }

    // The primary instance (its file in the shared home) or a numbered one, loaded.
    std::unique_ptr<Instance> start(const QString& local_path)
    {
        auto instance = std::make_unique<Instance>(local_path);
        // If the load throws, the exception passes through and no instance is returned, so tests
        // that expect a refusal build an Instance directly.
        instance->store.load(instance->ws);
        return instance;
    }
    std::unique_ptr<Instance> start_primary() { return start(in_home("workspace.json")); }
    std::unique_ptr<Instance> start_numbered() { return start(in_numbered("workspace.json")); }

    // Does not throw on a bad file: one that cannot be opened gives null and broken JSON gives a
    // discarded value, so either fails the test's comparison.
    static Json file_json(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        return Json::parse(f.readAll().toStdString(), nullptr, false);
    }
    Json profile() const { return file_json(in_home("profile.json")); }

    static QByteArray contents(const QString& path) { return file_contents(path); }
    static void put(const QString& path, const QByteArray& bytes) { put_file(path, bytes); }

    // Puts the session into the first window and returns its new id. The check is an EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value.
    static QString add_session(Workspace& ws, const char* name, const char* port)
    {
        const OpResult added = ws.add_session(
            {{"name", name}, {"port", port}, {"window_id", utf8(ws.windows.front().id)}});
        EXPECT_TRUE(added.ok) << added.code.toStdString();
        return added.extra;
    }

    // Must be declared before the two paths below, which are built from it in order of
    // declaration.
    QTemporaryDir _dir;
    const QString home = _dir.filePath(QStringLiteral("home"));
    const QString numbered = _dir.filePath(QStringLiteral("instances/2"));

private:
    // The environment as it was before the test; nullopt marks a variable that was not set.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> _saved;
};

// ---- loading ---------------------------------------------------------------

TEST_F(ProfileStoreTest, AFirstStartBuildsTheProfileFromTheFreshWorkspace)
{
    const auto a = start_primary();
    const Json p = profile();
    EXPECT_EQ(p["version"], 2);
    EXPECT_EQ(p["revision"], 1);
    ASSERT_EQ(p["windows"].size(), 1u);
    EXPECT_EQ(p["windows"][0]["name"], "窗口一");
    // Whether a window is being logged and where the program window sits belong to one instance,
    // so neither is put into the profile.
    EXPECT_FALSE(p["windows"][0].contains("wlog_on"));
    EXPECT_FALSE(p["prefs"].contains("geometry"));
    // The primary builds the profile and has nothing to import, so it gets no marker.
    EXPECT_FALSE(QFile::exists(in_home("profile-imported")));
    EXPECT_EQ(a->ws.windows.size(), 1u);
    // The instance and the profile agree on the window's id, which later merges use to match the
    // two.
    EXPECT_EQ(a->ws.windows[0].id, from_utf8(p["windows"][0]["id"].get<std::string>()));
    EXPECT_EQ(a->store.seen_revision(), 1);
}

TEST_F(ProfileStoreTest, APrimaryWithAnOlderFileSharesItAndKeepsItsOwnValues)
{
    // Mixes values that are shared, such as theme and time_format, with values of this instance,
    // such as geometry, rail_width, draft, history and log_auto.
    const Json old = Json::parse(R"({
        "prefs": {"time_format": "HH:mm", "theme": "light", "geometry": [1, 2, 3, 4], "rail_width": 300},
        "windows": [{"id": "w1", "name": "Main", "wlog_on": true}],
        "sessions": [{"id": "s1", "name": "dev", "port": "COM1", "window_id": "w1", "draft": "hi",
                      "history": ["AT"], "log_auto": true}],
        "selected_session_id": "s1"})");  // version 1: no "version" key
    put(in_home("workspace.json"), QByteArray::fromStdString(old.dump()));
    const auto a = start_primary();

    const Json p = profile();
    // The old pattern is converted before it is shared: HH becomes %h and mm becomes %M.
    EXPECT_EQ(p["prefs"]["time_format"], "%h:%M");
    EXPECT_EQ(p["prefs"]["theme"], "light");
    EXPECT_FALSE(p["prefs"].contains("rail_width"));
    EXPECT_FALSE(p["sessions"][0].contains("draft"));
    EXPECT_FALSE(p["sessions"][0].contains("log_auto"));

    // The loaded workspace combines both sources: shared values from the profile and local ones
    // from the instance's own file.
    const Workspace& ws = a->ws;
    EXPECT_EQ(ws.prefs.time_format, "%h:%M");
    EXPECT_EQ(ws.prefs.geometry, Json::array({1, 2, 3, 4}));
    EXPECT_EQ(ws.prefs.rail_width, 300);
    EXPECT_TRUE(ws.windows[0].wlog_on);
    ASSERT_EQ(ws.sessions.size(), 1u);
    EXPECT_EQ(ws.sessions[0].draft, "hi");
    EXPECT_TRUE(ws.sessions[0].log_auto);
    EXPECT_EQ(ws.selected_session_id, "s1");
}

TEST_F(ProfileStoreTest, ANumberedInstanceWithoutAFileMarksItselfImported)
{
    const auto a = start_primary();
    a->ws.prefs.theme = QStringLiteral("light");
    // Raises the revision from 1 to 2, so the new instance must find a profile that differs from
    // the defaults.
    a->store.publish(a->ws);

    const auto b = start_numbered();
    EXPECT_EQ(contents(in_numbered("profile-imported")), QByteArray("2"));
    EXPECT_EQ(b->ws.prefs.theme, "light");
    // The window comes from the profile. Had the numbered instance kept the window of its fresh
    // workspace, the ids would differ.
    EXPECT_EQ(b->ws.windows[0].id, a->ws.windows[0].id);
    // The start itself publishes nothing, so the revision is still the one the primary wrote.
    EXPECT_EQ(b->store.seen_revision(), 2);
}

TEST_F(ProfileStoreTest, ANumberedInstanceImportsItsOlderItemsOnce)
{
    const auto a = start_primary();
    // Read from the profile so that the older window x clashes by name whatever the default name
    // is.
    const std::string taken_name = profile()["windows"][0]["name"];
    Json older = Json::parse(R"({"version": 2, "prefs": {"theme": "light"},
        "windows": [{"id": "x", "name": ""}, {"id": "y", "name": "Logs", "wlog_on": true}],
        "sessions": [{"id": "s1", "name": "dev", "port": "COM1", "window_id": "y", "draft": "d"}],
        "macro_groups": [{"name": "g", "items": []}]})");
    older["windows"][0]["name"] = taken_name;
    put(in_numbered("workspace.json"), QByteArray::fromStdString(older.dump()));

    const auto b = start_numbered();
    const Json p = profile();
    EXPECT_EQ(p["revision"], 2);
    // Window x is left out because its name is taken, although its id is new. Window y has a free
    // name and is added after the primary's window.
    EXPECT_EQ(ids_of(p["windows"]), (std::vector<std::string>{utf8(a->ws.windows[0].id), "y"}));
    EXPECT_EQ(ids_of(p["sessions"]), (std::vector<std::string>{"s1"}));
    EXPECT_EQ(p["prefs"]["theme"], "dark");  // preferences and groups are not imported
    EXPECT_EQ(p["macro_groups"], Json::array());
    EXPECT_EQ(contents(in_numbered("profile-imported")), QByteArray("2"));
    ASSERT_EQ(b->ws.windows.size(), 2u);
    // Logging is not part of the profile, so this value must have come from the instance's own
    // file.
    EXPECT_TRUE(b->ws.windows[1].wlog_on);
    EXPECT_EQ(b->ws.sessions[0].draft, "d");

    // The marker stands: a later start imports nothing more.
    older["windows"].push_back({{"id", "z"}, {"name", "Later"}});
    put(in_numbered("workspace.json"), QByteArray::fromStdString(older.dump()));
    // Window z has both a free id and a free name, so the marker alone can keep it out.
    start_numbered();
    EXPECT_EQ(profile()["revision"], 2);
    EXPECT_EQ(profile()["windows"].size(), 2u);
}

TEST_F(ProfileStoreTest, AnImportedVersionOneFileIsMigratedFirst)
{
    start_primary();
    // Without a version key the file counts as version 1. The profile says version 2, so a pattern
    // copied over as it stands would not be converted later on.
    put(in_numbered("workspace.json"),
        R"({"windows": [{"id": "y", "name": "Logs", "wlog_pattern": "w_yyyy.txt"}],
            "sessions": [{"id": "s1", "name": "dev", "port": "COM1", "log_pattern": "HHmm.log"}]})");
    start_numbered();
    const Json p = profile();
    // Index 1, because the primary's own window comes first.
    EXPECT_EQ(p["windows"][1]["wlog_pattern"], "w_%Y.txt");
    EXPECT_EQ(p["sessions"][0]["log_pattern"], "%h%M.log");
}

TEST_F(ProfileStoreTest, AnUnreadableProfileIsPutAsideAndRebuilt)
{
    put(in_home("profile.json"), "{broken");
    const auto a = start_primary();
    // The damaged bytes are kept under the backup name, and the new profile starts again at
    // revision 1.
    EXPECT_EQ(contents(in_home("profile.json.bak")), QByteArray("{broken"));
    EXPECT_EQ(profile()["revision"], 1);
    EXPECT_EQ(a->ws.windows.size(), 1u);
}

TEST_F(ProfileStoreTest, ALostProfileIsRebuiltWithWhatTheInstanceHolds)
{
    // Runs the same loss twice, without and then with a workspace.json of the primary, because
    // that file decides where the rebuilt profile takes its preferences from.
    for (const bool primary_file : {false, true}) {
        // Both folders go, so the second round finds no profile, marker or file of the first.
        QDir(home).removeRecursively();
        QDir(numbered).removeRecursively();
        if (primary_file)
            start_primary()->store.publish(fresh_workspace());  // the primary's own file is there
        {
            // The inner block ends this instance before the profile is damaged, so the one below
            // is a restart that knows just what is on disk.
            const auto b = start_numbered();
            add_session(b->ws, "dev", "COM7");
            b->ws.prefs.theme = QStringLiteral("light");
            b->store.publish(b->ws);
        }
        put(in_home("profile.json"), "{broken");

        const auto b = start_numbered();
        // The session must come back from the instance's own file. Taking the rebuilt profile as
        // the full truth would drop it as deleted elsewhere.
        ASSERT_EQ(b->ws.sessions.size(), 1u) << primary_file;
        EXPECT_EQ(b->ws.sessions[0].name, "dev") << primary_file;
        // Publishing right after the rebuild must not lose the session either, neither in the own
        // file nor in the profile.
        b->store.publish(b->ws);
        EXPECT_EQ(file_json(in_numbered("workspace.json"))["sessions"].size(), 1u) << primary_file;
        EXPECT_EQ(profile()["sessions"].size(), 1u) << primary_file;
        // Without a primary's file the profile is the instance's own, preferences too.
        EXPECT_EQ(profile()["prefs"]["theme"], primary_file ? "dark" : "light") << primary_file;
    }
}

// ---- publishing --------------------------------------------------------------

TEST_F(ProfileStoreTest, ChangesOfTwoInstancesMeetInTheProfile)
{
    const auto a = start_primary();
    const auto b = start_numbered();

    a->ws.prefs.theme = QStringLiteral("light");
    EXPECT_TRUE(a->store.publish(a->ws).isEmpty());
    EXPECT_EQ(profile()["revision"], 2);

    // This instance last saw revision 1 and knows nothing of the new theme. Its publish must merge
    // the language into revision 2 and not write its own dark theme over it.
    b->ws.prefs.language = QStringLiteral("en");
    EXPECT_TRUE(b->store.publish(b->ws).isEmpty());
    const Json p = profile();
    EXPECT_EQ(p["revision"], 3);
    EXPECT_EQ(p["prefs"]["theme"], "light");
    EXPECT_EQ(p["prefs"]["language"], "en");
    // The two instances changed different keys, so there is no conflict to record.
    EXPECT_FALSE(QFile::exists(in_numbered("profile-conflicts.json")));

    // B saw A's publish while merging; A sees B's on its next poll. Once each.
    EXPECT_TRUE(b->store.changed_externally());
    EXPECT_FALSE(b->store.changed_externally());
    EXPECT_TRUE(a->store.changed_externally());
    EXPECT_FALSE(a->store.changed_externally());
}

TEST_F(ProfileStoreTest, ConflictsKeepTheProfileAndAreFoundAgain)
{
    const auto a = start_primary();
    const auto b = start_numbered();

    // Both instances start from the same profile and make clashing edits. This one publishes
    // first, so its values are the ones in the profile when the other merges.
    a->ws.prefs.font_family = QStringLiteral("Mono A");
    add_session(a->ws, "S", "COM1");
    a->ws.add_macro_group(QStringLiteral("from A"));
    a->ws.prefs.theme = QStringLiteral("light");
    ASSERT_TRUE(a->store.publish(a->ws).isEmpty());

    b->ws.prefs.font_family = QStringLiteral("Mono B");
    // The two sessions have different ids but the same name, and names must be unique, so the
    // clash is found by name and reported under this session's id.
    const QString b_session = add_session(b->ws, "S", "COM2");
    b->ws.add_macro_group(QStringLiteral("from B"));
    b->ws.prefs.theme = QStringLiteral("light");  // the same value is no conflict
    // A preference is named by its key and a session by its id, while the macro groups are
    // compared as one whole.
    const QStringList expected = {QStringLiteral("prefs:font_family"),
                                  QStringLiteral("sessions:") + b_session, QStringLiteral("macro_groups")};
    EXPECT_EQ(b->store.publish(b->ws), expected);

    const Json p = profile();
    EXPECT_EQ(p["prefs"]["font_family"], "Mono A");
    ASSERT_EQ(p["sessions"].size(), 1u);
    EXPECT_EQ(p["sessions"][0]["port"], "COM1");
    EXPECT_EQ(p["macro_groups"][0]["name"], "from A");
    // A conflict does not overwrite the instance's own value: the workspace and its file keep
    // "Mono B" while the profile keeps "Mono A".
    EXPECT_EQ(b->ws.prefs.font_family, "Mono B");
    EXPECT_EQ(file_json(in_numbered("workspace.json")), to_dict(b->ws));

    // The record holds the full local workspace next to the revision it clashed with, so the
    // refused values can still be found.
    const Json record = file_json(in_numbered("profile-conflicts.json"));
    EXPECT_EQ(
        record["conflicts"],
        Json::array({"prefs:font_family", utf8(QStringLiteral("sessions:") + b_session), "macro_groups"}));
    EXPECT_EQ(record["profile_revision"], b->store.seen_revision());
    EXPECT_EQ(record["local_snapshot"], to_dict(b->ws));

    // The refused values are not taken into the baseline, so they still count as local changes and
    // the second publish reports the same list.
    EXPECT_EQ(b->store.publish(b->ws), expected);
}

TEST_F(ProfileStoreTest, ARenameToANameTakenMeanwhileIsAConflict)
{
    const auto a = start_primary();
    const QString first = add_session(a->ws, "one", "COM1");
    const QString second = add_session(a->ws, "two", "COM2");
    // Both sessions have to be in the profile before the second instance starts, so that each
    // rename is a change to a known item and not a new one.
    a->store.publish(a->ws);
    const auto b = start_numbered();

    ASSERT_TRUE(a->ws.update_session(first, {{"name", "shared"}}).ok);
    a->store.publish(a->ws);
    // Succeeds locally, since this instance has not seen the other rename; the clash first appears
    // during the merge.
    ASSERT_TRUE(b->ws.update_session(second, {{"name", "shared"}}).ok);
    EXPECT_EQ(b->store.publish(b->ws), QStringList{QStringLiteral("sessions:") + second});

    std::vector<std::string> names;
    const Json p = profile();
    for (const Json& s : p["sessions"])
        names.push_back(s["name"]);
    // The refused rename leaves "two" under its old name. The accepted one has moved its session
    // behind it, as a changed item goes to the end.
    EXPECT_EQ(names, (std::vector<std::string>{"two", "shared"}));
}

TEST_F(ProfileStoreTest, DeletingAWindowThatChangedMeanwhileIsAConflict)
{
    const auto a = start_primary();
    const QString extra = a->ws.add_window().extra;
    a->store.publish(a->ws);
    const auto b = start_numbered();

    // One side changes the window and the other deletes it. The change must win, or the deletion
    // would throw away an edit its author never saw.
    a->ws.rename_window(extra, u"renamed by A");
    a->store.publish(a->ws);
    ASSERT_TRUE(b->ws.close_window(extra).ok);
    EXPECT_EQ(b->store.publish(b->ws), QStringList{QStringLiteral("windows:") + extra});
    EXPECT_EQ(profile()["windows"][1]["name"], "renamed by A");
}

TEST_F(ProfileStoreTest, AChangedItemMovesToTheEndAndADeletedOneGoes)
{
    const auto a = start_primary();
    const QString first = a->ws.windows[0].id;
    const QString second = a->ws.add_window().extra;
    const QString third = a->ws.add_window().extra;
    a->store.publish(a->ws);

    // The order starts as first, second, third. Renaming the first moves it behind the third and
    // closing the second removes it, which leaves third, first.
    a->ws.rename_window(first, u"first, renamed");
    ASSERT_TRUE(a->ws.close_window(second).ok);
    a->store.publish(a->ws);
    EXPECT_EQ(ids_of(profile()["windows"]), (std::vector<std::string>{utf8(third), utf8(first)}));
}

TEST_F(ProfileStoreTest, APublishWithoutChangesLeavesTheProfileAlone)
{
    const auto a = start_primary();
    // The same profile in another layout: rewriting it would show.
    const std::string one_line = dump_line(profile());
    put(in_home("profile.json"), QByteArray::fromStdString(one_line));
    a->ws.windows[0].wlog_on = true;  // local-only
    EXPECT_TRUE(a->store.publish(a->ws).isEmpty());
    EXPECT_EQ(contents(in_home("profile.json")), QByteArray::fromStdString(one_line));
    // The local file is still written, because this is where the logging switch is kept.
    EXPECT_EQ(file_json(in_home("workspace.json"))["windows"][0]["wlog_on"], true);
    // With nothing shared to publish the revision does not rise, so other instances are not told
    // of a change.
    EXPECT_EQ(a->store.seen_revision(), 1);
}

TEST_F(ProfileStoreTest, AFailedProfileWriteChangesNothingElse)
{
    const auto a = start_primary();
    // Makes sure the instance's own file exists, so there is something to compare after the
    // failure.
    a->store.publish(a->ws);
    const QByteArray local_before = contents(in_home("workspace.json"));
    // A copy, because the comparison below needs the baseline as it was before the failed publish.
    const Json baseline = *a->store.baseline();

    QDir().mkpath(in_home("profile.json.tmp"));  // the profile cannot be written
    a->ws.prefs.theme = QStringLiteral("light");
    EXPECT_THROW(a->store.publish(a->ws), OsError);
    // The profile has to be written before the local file and the baseline. If the baseline had
    // moved on, the retry below would see no change and the new theme would not reach the profile.
    EXPECT_EQ(contents(in_home("workspace.json")), local_before);
    EXPECT_EQ(*a->store.baseline(), baseline);
    EXPECT_EQ(a->store.seen_revision(), 1);

    QDir(in_home("profile.json.tmp")).removeRecursively();
    // The same call goes through once the obstacle is gone, with no new edit needed.
    EXPECT_TRUE(a->store.publish(a->ws).isEmpty());
    EXPECT_EQ(profile()["prefs"]["theme"], "light");
    EXPECT_EQ(profile()["revision"], 2);
}

// ---- the lock and outside changes --------------------------------------------

TEST_F(ProfileStoreTest, AHeldLockRefusesLoadAndPublishWithItsText)
{
    const auto a = start_primary();
    a->store.publish(a->ws);
    const QByteArray local_before = contents(in_home("workspace.json"));
    {
        // The lock is held by another process for the length of this block, as a second running
        // program would hold it.
        const LockHolder holder(a->store.lock_path());
        ASSERT_TRUE(holder.locked());
        a->ws.prefs.theme = QStringLiteral("light");
        try {
            a->store.publish(a->ws);
            ADD_FAILURE() << "publish went through a held lock";
        } catch (const OsError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("共享配置暂时被其他实例占用"));
        }
        EXPECT_EQ(contents(in_home("workspace.json")), local_before);
        EXPECT_EQ(profile()["revision"], 1);

        // Built without start(), so the load that is expected to throw can be called on its own.
        Instance late(in_numbered("workspace.json"));
        EXPECT_THROW(late.store.load(late.ws), OsError);
        // A refused load must not leave the marker, or the next start would skip the import that
        // did not take place.
        EXPECT_FALSE(QFile::exists(in_numbered("profile-imported")));
    }
    // The holder is gone by now, and the change refused before is still there to be published.
    EXPECT_TRUE(a->store.publish(a->ws).isEmpty());
    EXPECT_EQ(profile()["prefs"]["theme"], "light");
}

// The shared home on a small file system of its own that the test fills up;
// skipped where this process may not mount one.
class FullDiskTest : public ProfileStoreTest {
protected:
    void SetUp() override
    {
        // The base class comes first: it points the environment at the home that is mounted over
        // below.
        ProfileStoreTest::SetUp();
        // The mount point has to exist before the mount.
        ASSERT_TRUE(QDir().mkpath(home));
        const std::string command = "mount -t tmpfs -o size=256k tmpfs '" + home.toStdString()
                                    + "' 2>/dev/null";
        // The user is checked first, so mount is not even tried without root. The flag also tells
        // TearDown whether there is something to unmount.
        _mounted = ::geteuid() == 0 && std::system(command.c_str()) == 0;
        if (!_mounted)
            GTEST_SKIP() << "cannot mount a small file system here";
    }
    void TearDown() override
    {
        // Unmounting comes before the temporary folder is deleted, since a folder in use as a
        // mount point cannot be removed.
        if (_mounted)
            (void)!std::system(("umount '" + home.toStdString() + "'").c_str());
        ProfileStoreTest::TearDown();
    }

    // Takes every free byte; the returned file gives them back when removed.
    QString fill() const
    {
        const QString path = in_home("fill");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        const QByteArray block(4096, 'x');
        // Writes whole blocks until one comes back short or fails, which means the file system is
        // full.
        while (::write(fd, block.constData(), block.size()) == block.size()) {
        }
        ::close(fd);
        return path;
    }

private:
    bool _mounted = false;
};

TEST_F(FullDiskTest, AFullDiskIsReportedAsSuchWithThePath)
{
    const auto a = start_primary();
    a->store.publish(a->ws);
    const QByteArray local_before = contents(in_home("workspace.json"));
    const QString filler = fill();
    a->ws.prefs.theme = QStringLiteral("light");

    // Runs a call that should fail and returns the error's text, or a marker text that matches
    // none of the expected messages.
    const auto failure = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const OsError& e) {
            return e.text();
        }
        return QStringLiteral("(no error)");
    };
    // Taken from the system, so the expected reason is in the same words the error carries.
    const QString no_space = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QString published = failure([&] { a->store.publish(a->ws); });
    // Just the start of the path is compared here: with no space at all, the call fails on some
    // file in the home before it gets to the profile.
    EXPECT_TRUE(published.startsWith(no_space + QStringLiteral(": ") + home)) << published.toStdString();
    EXPECT_EQ(contents(in_home("workspace.json")), local_before);

    // This instance's own folder is outside the full file system, so the failure must come from
    // the shared home.
    Instance late(in_numbered("workspace.json"));
    const QString loaded = failure([&] { late.store.load(late.ws); });
    EXPECT_TRUE(loaded.startsWith(no_space + QStringLiteral(": ") + home)) << loaded.toStdString();

    // One page free: the lock is taken, and the profile is what cannot be written.
    ASSERT_TRUE(QFile::resize(filler, QFileInfo(filler).size() - 4096));
    const QString written = failure([&] { a->store.publish(a->ws); });
    // Now the full path is known: the profile's temporary sibling is what fails.
    EXPECT_EQ(written, no_space + QStringLiteral(": ") + in_home("profile.json.tmp"));
    EXPECT_EQ(contents(in_home("workspace.json")), local_before);

    QFile::remove(filler);
    EXPECT_TRUE(a->store.publish(a->ws).isEmpty());
    EXPECT_EQ(profile()["prefs"]["theme"], "light");
}

TEST_F(ProfileStoreTest, PollingNeverMovesTheProfileAside)
{
    const auto a = start_primary();
    const QByteArray good = contents(in_home("profile.json"));
    // Loading would move such a file aside, but a poll just looks. It must report no change and
    // leave the file for a later look.
    put(in_home("profile.json"), "{half a fi");
    EXPECT_FALSE(a->store.changed_externally());
    EXPECT_EQ(contents(in_home("profile.json")), QByteArray("{half a fi"));
    EXPECT_FALSE(QFile::exists(in_home("profile.json.bak")));

    Json newer = Json::parse(good.toStdString());
    // Jumps from 1 to 5: the poll compares with the revision last seen and does not need the steps
    // between.
    newer["revision"] = 5;
    put(in_home("profile.json"), QByteArray::fromStdString(dump_file(newer)));
    EXPECT_TRUE(a->store.changed_externally());
    // The first call has recorded revision 5 as seen, so the same file is not reported twice.
    EXPECT_FALSE(a->store.changed_externally());
    EXPECT_EQ(a->store.seen_revision(), 5);
}

TEST_F(ProfileStoreTest, TheSharedHomeFollowsItsVariable)
{
    EXPECT_EQ(ProfileStore::shared_home(), home);
    // An empty value counts as not set, so KELDRIN_HOME is used instead.
    qputenv("KELDRIN_SHARED_HOME", "");
    qputenv("KELDRIN_HOME", QFile::encodeName(numbered));
    EXPECT_EQ(ProfileStore::shared_home(), numbered);
    // Created after the variables changed, so its profile and lock are expected in the new home.
    const ProfileStore store(in_numbered("workspace.json"));
    EXPECT_EQ(store.path(), in_numbered("profile.json"));
    EXPECT_EQ(store.lock_path(), in_numbered("profile.lock"));
}

}  // namespace
}  // namespace nv
