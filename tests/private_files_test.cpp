/*
 * Checks that profile folders come out with mode 0700 and files with 0600 under several umasks.
 * The fixture opens its temporary root to others, so protection has to come from the modes of what
 * is made inside. The parameterised test drives two profile stores into a conflict to get their
 * files written, and the others call the folder and workspace writers directly on awkward starting
 * points.
 */
#include "file_support.h"
#include "private_files.h"

#include "text_rules.h"
#include "workspace/document.h"
#include "workspace/profile_store.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace nv {
namespace {

// A folder that others may enter, so that only the modes of what the code
// makes in it keep them out.
class PrivateFilesTest : public ::testing::TestWithParam<mode_t> {
protected:
    // QTemporaryDir makes its folder private, which would hide a loose mode below it.
    void SetUp() override { ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0); }
    void TearDown() override
    {
        qunsetenv("KELDRIN_SHARED_HOME");
        qunsetenv("KELDRIN_HOME");
    }

    QString in_root(const QString& name) const { return QDir(root).filePath(name); }

    static void expect_private(const QString& path, int mode)
    {
        EXPECT_EQ(mode_of(path), mode) << path.toStdString();
        expect_others_cannot_read(path);
    }

    QTemporaryDir _dir;
    const QString root = _dir.path();
};

TEST_P(PrivateFilesTest, ProfileFilesAndTheirFoldersAreTheUsersAlone)
{
    const QString home = in_root(QStringLiteral("home"));
    const QString numbered = in_root(QStringLiteral("home/instances/2"));
    qputenv("KELDRIN_SHARED_HOME", QFile::encodeName(home));
    const ScopedUmask mask(GetParam());

    Workspace a = fresh_workspace();
    ProfileStore primary(QDir(home).filePath(QStringLiteral("workspace.json")));
    primary.load(a);
    Workspace b = fresh_workspace();
    ProfileStore second(QDir(numbered).filePath(QStringLiteral("workspace.json")));
    // Both stores load before either publishes, so their two themes start from the same state;
    // publishing light first makes dark-blue the conflict.
    second.load(b);
    a.prefs.theme = QStringLiteral("light");
    b.prefs.theme = QStringLiteral("dark-blue");
    primary.publish(a);
    ASSERT_FALSE(second.publish(b).isEmpty());  // a conflict: its file is written too

    for (const QString& folder : {home, in_root(QStringLiteral("home/instances")), numbered})
        expect_private(folder, 0700);
    for (const char* file : {"workspace.json", "profile.json"})
        expect_private(QDir(home).filePath(QString::fromLatin1(file)), 0600);
    for (const char* file : {"workspace.json", "profile-imported", "profile-conflicts.json"})
        expect_private(QDir(numbered).filePath(QString::fromLatin1(file)), 0600);
}

// 0277 also takes the owner's write bit: a plain create with 0600 would end as 0400 and a folder
// with 0700 as 0500, so the modes must be set explicitly. Under 0 nothing is masked and a loose
// create would show.
INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesTest, ::testing::Values(mode_t(022), mode_t(0), mode_t(0277)));

// A suite of its own for tests without a parameter; GetParam must not be called in them.
class PrivateFolderTest : public PrivateFilesTest {};

TEST_F(PrivateFolderTest, AnOlderLooseFolderIsTightenedAndItsParentsLeftAlone)
{
    const QString data = in_root(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    const ScopedUmask mask(022);

    make_private_folder(data);
    expect_private(data, 0700);
    EXPECT_EQ(mode_of(root), 0755);

    make_private_folder(QDir(data).filePath(QStringLiteral("a/b")));
    expect_private(QDir(data).filePath(QStringLiteral("a")), 0700);
    expect_private(QDir(data).filePath(QStringLiteral("a/b")), 0700);
}

TEST_F(PrivateFolderTest, AFileInTheWayIsAnError)
{
    put_file(in_root(QStringLiteral("taken")), "x");
    EXPECT_THROW(make_private_folder(in_root(QStringLiteral("taken/sub"))), OsError);
    EXPECT_FALSE(try_make_private_folder(in_root(QStringLiteral("taken"))));
}

TEST_F(PrivateFolderTest, AStaleLooseTemporaryIsRewrittenPrivate)
{
    const QString path = in_root(QStringLiteral("workspace.json"));
    put_file(path + QStringLiteral(".tmp"), "left by a crash");
    ASSERT_EQ(::chmod(QFile::encodeName(path + QStringLiteral(".tmp")).constData(), 0644), 0);
    // Opening an existing file keeps its mode, so reusing the leftover as it is would leave 0644
    // on the result.
    write_workspace(path, Json::object());
    expect_private(path, 0600);
    EXPECT_EQ(file_contents(path), QByteArray("{}"));
}

}  // namespace
}  // namespace nv
