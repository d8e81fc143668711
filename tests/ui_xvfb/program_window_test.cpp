// The real Norvane program with its window on a real X server without a
// window manager (run under Xvfb with the xcb platform): a normal start
// shows the window, a second start brings up a headless primary's window,
// and the window's close button hands agent work back or ends the program.
#include "agent/program_fixture.h"
#include "serial/socat_pair.h"
#include "text_rules.h"

#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

namespace nv {
namespace {

constexpr double DEADLINE_S = 30;

// The display the test was started on; the instance fixture clears it.
QByteArray& test_display()
{
    static QByteArray display;
    return display;
}

class ProgramWindow : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        ASSERT_FALSE(test_display().isEmpty()) << "run under xvfb-run";
        env.set("DISPLAY", test_display());
        env.set("QT_QPA_PLATFORM", "xcb");
    }

    static QString xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(10000);
        return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }

    // The X window titled exactly "Norvane", once it is mapped.
    static QString find_window()
    {
        QString id;
        serve_until(
            [&] {
                id = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Norvane$")})
                         .section(u'\n', 0, 0);
                return !id.isEmpty();
            },
            DEADLINE_S);
        return id;
    }

    // Clicks the title bar's close button, 23 px in from the right and 20 down.
    static void click_close(const QString& window)
    {
        QRect frame;
        for (const QString& line :
             xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).split(u'\n')) {
            const QString name = line.section(u'=', 0, 0);
            const int value = line.section(u'=', 1).toInt();
            if (name == u"X")
                frame.moveLeft(value);
            else if (name == u"Y")
                frame.moveTop(value);
            else if (name == u"WIDTH")
                frame.setWidth(value);
        }
        const QPoint at = frame.topLeft() + QPoint(frame.width() - 23, 20);
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    // Polls "status" until `holds` is true of it.
    bool status_until(const std::function<bool(const Json&)>& holds, const QString& folder = {})
    {
        return serve_until(
            [&] {
                const std::optional<Json> status = ask(QStringLiteral("status"), Json::object(), folder);
                return status && holds(*status);
            },
            DEADLINE_S);
    }

    // What the agent journal holds of received bytes.
    QByteArray received() const
    {
        const std::optional<Json> read = ask(QStringLiteral("read_events"),
                                             {{"after_id", 0}, {"limit", 200}, {"direction", "rx"}});
        QByteArray bytes;
        if (read && read->value("ok", Json()) == true)
            for (const Json& event : (*read)["events"])
                bytes += QByteArray::fromHex(QByteArray::fromStdString(event["hex"].get<std::string>()));
        return bytes;
    }

    static bool windowed(const Json& status)
    {
        return status.value("run_mode", Json()) == "gui_attached" && status.value("visible", Json()) == true;
    }
    static bool headless(const Json& status) { return status.value("run_mode", Json()) == "background"; }
};

TEST_F(ProgramWindow, ANormalStartShowsTheWindowAndItsCloseEndsTheProgram)
{
    QProcess& program = start({});
    ASSERT_TRUE(status_until(windowed));
    const QString window = find_window();
    ASSERT_FALSE(window.isEmpty()) << "no window titled Norvane";

    // No agent work: the close ends the instance and frees its folder.
    click_close(window);
    EXPECT_EQ(wait_for_exit(program, DEADLINE_S), 0);
    EXPECT_FALSE(QFile::exists(lock_path()));
    EXPECT_FALSE(QFile::exists(pipe_path()));
}

TEST_F(ProgramWindow, ADisplayThatDoesNotAnswerGetsTheClearTextNotQtsAbort)
{
    // Named, but no server listens there: a normal start says why it cannot
    // show a window, and a background start runs as it would without one.
    env.set("DISPLAY", ":1987");
    QProcess& program = start({});
    EXPECT_EQ(wait_for_exit(program, DEADLINE_S), 1);
    EXPECT_TRUE(program.readAllStandardError().contains("no window can be shown"));
    start_background();
    EXPECT_TRUE(status_until(headless));
}

TEST_F(ProgramWindow, ASecondStartBringsUpTheWindowOfAHeadlessPrimary)
{
    const QProcess& primary = start_background();
    QProcess& second = start({});
    EXPECT_EQ(wait_for_exit(second, DEADLINE_S), 0);
    EXPECT_TRUE(status_until(windowed));
    EXPECT_EQ(ask(QStringLiteral("status")).value_or(Json::object()).value("process_id", Json()),
              primary.processId());
    EXPECT_FALSE(find_window().isEmpty());
}

TEST_F(ProgramWindow, ClosingWhileAnAgentSessionIsConnectedHandsBackAndKeepsTheSession)
{
    SocatPair pair;
    QProcess& program = start_background({QStringLiteral("KELDRIN_EXTRA_PORTS=") + pair.port});
    const std::optional<Json> made = ask(QStringLiteral("create_session"),
                                         {{"name", "board"}, {"port", utf8(pair.port)}});
    ASSERT_TRUE(made && (*made)["ok"] == true) << (made ? made->dump() : "no answer");
    const Json sid = (*made)["session_id"];
    const std::optional<Json> connected = ask(QStringLiteral("connect"), {{"session_id", sid}});
    ASSERT_TRUE(connected && (*connected)["ok"] == true) << (connected ? connected->dump() : "no answer");

    ASSERT_EQ(ask(QStringLiteral("show")).value_or(Json::object()).value("ok", Json()), true);
    ASSERT_TRUE(status_until(windowed));
    const QString window = find_window();
    ASSERT_FALSE(window.isEmpty());

    click_close(window);
    EXPECT_TRUE(status_until(headless));
    EXPECT_EQ(program.state(), QProcess::Running);
    // The port stays open: bytes from the peer still reach the journal.
    pair.write("after the close\r\n");
    EXPECT_TRUE(serve_until([&] { return received().contains("after the close\r\n"); }, DEADLINE_S));
}

}  // namespace
}  // namespace nv

int main(int argc, char** argv)
{
    nv::test_display() = qgetenv("DISPLAY");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
