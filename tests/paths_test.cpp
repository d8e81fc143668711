/*
 * Checks how data, resource and program paths are worked out from environment variables and from
 * the folder of the running program. The tests change variables through one helper that remembers
 * the value from before, and TearDown restores it, so a change does not leak into the next test.
 * That holds only for variables set through the helper.
 */
#include "paths.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace nv {
namespace {

// Sets environment variables for one test and puts the old values back.
class PathsTest : public ::testing::Test {
protected:
    void set(const char* name, std::optional<QString> value)
    {
        // Saved at the first change only: the loop over five cases sets KELDRIN_HOME five times,
        // and a later save would keep a test value as the old one. qgetenv alone gives an empty
        // array for both empty and unset, hence the extra question.
        if (!_saved.count(name))
            _saved[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                           : std::nullopt;
        // An empty value is set as such, and only nullopt removes the variable; the tests depend
        // on that difference.
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }

    void TearDown() override
    {
        for (const auto& [name, value] : _saved) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> _saved;
};

TEST_F(PathsTest, DataHomeTakesTheFirstNonEmptyVariable)
{
    struct Case {
        std::optional<QString> keldrin_home;
        std::optional<QString> appdata;
        QString expected;
    };
    // Set but empty counts like unset. APPDATA gets a Keldrin folder added and HOME a hidden one,
    // while KELDRIN_HOME is used as it stands.
    const Case cases[] = {
        {QStringLiteral("/data/k"), QStringLiteral("/data/app"), QStringLiteral("/data/k")},
        {QString(), QStringLiteral("/data/app"), QStringLiteral("/data/app/Keldrin")},
        {std::nullopt, QStringLiteral("/data/app"), QStringLiteral("/data/app/Keldrin")},
        {QString(), QString(), QStringLiteral("/home/u/.keldrin")},
        {std::nullopt, std::nullopt, QStringLiteral("/home/u/.keldrin")},
    };
    set("HOME", QStringLiteral("/home/u"));
    for (const Case& c : cases) {
        set("KELDRIN_HOME", c.keldrin_home);
        set("APPDATA", c.appdata);
        EXPECT_EQ(data_home(), c.expected);
        EXPECT_EQ(workspace_file(), c.expected + QStringLiteral("/workspace.json"));
    }
}

TEST_F(PathsTest, VariablesAreReadAtEveryCall)
{
    set("KELDRIN_HOME", QStringLiteral("/first"));
    EXPECT_EQ(workspace_file(), QStringLiteral("/first/workspace.json"));
    set("KELDRIN_HOME", QStringLiteral("/second"));
    // A value cached at the first call would still give /first here.
    EXPECT_EQ(data_home(), QStringLiteral("/second"));
    EXPECT_EQ(workspace_file(), QStringLiteral("/second/workspace.json"));
}

TEST_F(PathsTest, FontsFollowTheResourceRoot)
{
    set("KELDRIN_FONTS", std::nullopt);
    set("KELDRIN_ROOT", QStringLiteral("/opt/res"));
    EXPECT_EQ(project_root(), QStringLiteral("/opt/res"));
    EXPECT_EQ(font_dir(), QStringLiteral("/opt/res/assets/fonts"));

    set("KELDRIN_FONTS", QString());
    EXPECT_EQ(font_dir(), QStringLiteral("/opt/res/assets/fonts"));
    set("KELDRIN_FONTS", QStringLiteral("/my/fonts"));
    EXPECT_EQ(font_dir(), QStringLiteral("/my/fonts"));
}

TEST_F(PathsTest, WithoutARootVariableTheResourcesAreFound)
{
    set("KELDRIN_ROOT", QString());
    // The test program runs from the build folder, which holds no resources:
    // the root is the source tree, whose assets hold the icons.
    EXPECT_TRUE(QFileInfo(QDir(project_root()).filePath(QStringLiteral("assets"))).isDir())
        << project_root().toStdString();
}

TEST_F(PathsTest, CommandsStartTheProgramsBesideThisOne)
{
    // The canonical form resolves symbolic links, so that both sides of the comparison name the
    // folder in one way.
    const QString here = QFileInfo(QStringLiteral(NV_TEST_BINARY_DIR)).canonicalFilePath();
    EXPECT_EQ(program_root(), here);
    EXPECT_EQ(background_command(),
              QStringList({here + QStringLiteral("/Norvane"), QStringLiteral("--agent-background")}));
    EXPECT_EQ(port_probe_command(QStringLiteral("/dev/ttyUSB0")),
              QStringList({here + QStringLiteral("/NorvaneMCP"), QStringLiteral("--port-probe"),
                           QStringLiteral("/dev/ttyUSB0")}));
}

}  // namespace
}  // namespace nv
