// The main window over a real runtime on the offscreen platform: what its
// construction leaves, its timers, where it opens, and both ways of closing
// (Ctrl+Q included) with an agent-connected session on a socat pair.
#include "ui/window/main_window.h"

#include "text_rules.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/notices.h"
#include "window_fixture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

// ---- Where the window opens -------------------------------------------------------

// The offscreen screens of the test program: 1600 x 1000 each, side by side.
const QList<QRect> SCREENS{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1600, 1000)};
const QRect PRIMARY = SCREENS[0];

struct GeometryCase {
    const char* name;
    Json stored;
    std::optional<QRect> expected;
};

void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }

class RestoredGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(RestoredGeometry, FollowsTheStoredValueAndKeepsTheTitleBarOnAScreen)
{
    const GeometryCase& c = GetParam();
    EXPECT_EQ(restored_geometry(c.stored, SCREENS, PRIMARY), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoredGeometry,
    testing::Values(
        GeometryCase{"Kept", Json::array({100, 80, 900, 600}), QRect(100, 80, 900, 600)},
        GeometryCase{"OnTheSecondScreen", Json::array({1700, 50, 800, 600}), QRect(1700, 50, 800, 600)},
        GeometryCase{"GrownToTheMinimum", Json::array({10, 20, 500, 300}), QRect(10, 20, 720, 520)},
        GeometryCase{"WholeNumbersFromTextAndFractions", Json::array({"40", 30.9, 800, 600}),
                     QRect(40, 30, 800, 600)},
        // The monitor it was on is gone: centred on the primary screen.
        GeometryCase{"OnAScreenThatIsGone", Json::array({4000, 200, 1000, 700}), QRect(300, 150, 1000, 700)},
        GeometryCase{"TitleBarAboveEveryScreen", Json::array({100, -300, 800, 600}),
                     QRect(400, 200, 800, 600)},
        // Only a sliver of the bar shows: too little to grab it.
        GeometryCase{"OnlyASliverShows", Json::array({-1100, 100, 1120, 720}), QRect(240, 140, 1120, 720)},
        GeometryCase{"LargerThanThePrimaryKeepsItsTopLeftOnIt", Json::array({5000, 0, 2000, 1400}),
                     QRect(0, 0, 2000, 1400)},
        GeometryCase{"Null", Json(), std::nullopt},
        GeometryCase{"ThreeValues", Json::array({1, 2, 3}), std::nullopt},
        GeometryCase{"ABoolean", Json::array({true, 0, 800, 600}), std::nullopt},
        GeometryCase{"NotANumber", Json::array({"left", 0, 800, 600}), std::nullopt},
        GeometryCase{"OutOfRange", Json::array({1e12, 0, 800, 600}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The window on a runtime ---------------------------------------------------------

class MainWindowTest : public WindowFixture {
protected:
    // An agent connects a session, which keeps agent work running.
    QString agent_connected_session()
    {
        const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made["session_id"].get<std::string>());
        EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
        EXPECT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
        return sid;
    }
};

TEST_F(MainWindowTest, ShowingTheWindowMakesItTheHostOnTheSameState)
{
    runtime->show_gui();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(runtime->ui(), window);
    EXPECT_EQ(&window->state(), &runtime->state());
    EXPECT_FALSE(runtime->ticking());
    EXPECT_EQ(&controller->window(), static_cast<AgentHost*>(window));
    EXPECT_TRUE(window->isVisible());
    const Json status = run("status");
    EXPECT_EQ(status["run_mode"], "gui_attached");
    EXPECT_EQ(status["visible"], true);
}

TEST_F(MainWindowTest, TimersRunWhileTheWindowHostsAndStopAtTheHandBack)
{
    runtime->show_gui();
    const struct {
        const char* name;
        QTimer* timer;
        int interval;
        bool running;
    } timers[] = {
        {"tick", window->tick(), 50, true},
        {"port_timer", window->port_timer(), 1500, true},
        {"port_poll", window->port_poll(), 500, false},  // only while the port menu is open
        {"save_timer", window->save_timer(), 2000, true},
    };
    for (const auto& t : timers) {
        EXPECT_EQ(t.timer->interval(), t.interval) << t.name;
        EXPECT_EQ(t.timer->isActive(), t.running) << t.name;
    }
    window->end_hosting();
    for (const auto& t : timers)
        EXPECT_FALSE(t.timer->isActive()) << t.name;
}

TEST_F(MainWindowTest, ConstructionTakesTheLanguageThemeAndFontsFromThePreferences)
{
    store_prefs([](Prefs& prefs) {
        prefs.language = QStringLiteral("en");
        prefs.theme = QStringLiteral("light");
    });
    runtime->show_gui();
    EXPECT_EQ(window->lang(), "en");
    EXPECT_EQ(runtime->state().lang, "en");
    EXPECT_EQ(window->windowTitle(), "Norvane");
    EXPECT_EQ(active_theme(), "light");
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::font().pixelSize(), 14);
    // English widens both rail limits.
    EXPECT_EQ(window->rail()->minimumWidth(), RAIL_MIN + RAIL_EN_EXTRA);
    EXPECT_EQ(window->rail()->maximumWidth(), RAIL_MAX + RAIL_EN_EXTRA);
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->minimumSize(), QSize(720, 520));
    EXPECT_EQ(window->menuWidget(), window->title_bar());
    // Applying the theme marks the workspace; the save timer writes it.
    EXPECT_TRUE(window->dirty());
    EXPECT_TRUE(serve_until([&] { return !window->dirty(); }, 10));
}

TEST_F(MainWindowTest, AStoredPositionOnAScreenThatIsGoneOpensCentredOnThePrimary)
{
    store_prefs([](Prefs& prefs) { prefs.geometry = Json::array({5200, 300, 900, 600}); });
    runtime->show_gui();
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window->geometry().size(), QSize(900, 600));
    EXPECT_EQ(window->geometry().center(), primary.center());
}

TEST_F(MainWindowTest, AMalformedStoredGeometryOpensAtTheDefaultSizeAndTheNormalOneIsStored)
{
    store_prefs([](Prefs& prefs) { prefs.geometry = Json::array({1, 2, "wide", 4}); });
    runtime->show_gui();
    EXPECT_EQ(window->size(), QSize(1120, 720));
    window->setGeometry(120, 90, 800, 560);
    window->save_workspace();
    EXPECT_EQ(runtime->state().ws.prefs.geometry, Json::array({120, 90, 800, 560}));
}

TEST_F(MainWindowTest, TheScanAtTheStartFillsThePortStatesInTheBackground)
{
    runtime->state().port_cache.clear();
    runtime->show_gui();
    EXPECT_TRUE(window->probing());
    ASSERT_TRUE(serve_until([&] { return !window->probing(); }));
    // A probe slower than the scan's deadline answers "unknown"; either way the port is listed.
    EXPECT_TRUE(runtime->state().port_cache.contains(pair->port));
}

TEST_F(MainWindowTest, CtrlQWithoutAgentWorkShutsTheInstanceDown)
{
    runtime->show_gui();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runtime->ui(), nullptr);
    // Shut down, not handed back: the runtime does not go on ticking.
    EXPECT_FALSE(runtime->ticking());
    EXPECT_EQ(&controller->window(), static_cast<AgentHost*>(runtime.get()));
}

TEST_F(MainWindowTest, ClosingWithAgentWorkHandsTheStateBackAndTheSessionStaysConnected)
{
    const QString sid = agent_connected_session();
    runtime->show_gui();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window's tick now reads the port.
    pair->write("through the window\r\n");
    EXPECT_TRUE(serve_until([&] { return !runtime->state().ws.windows.front().records.empty(); }));

    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(runtime->ui(), nullptr);
    EXPECT_TRUE(runtime->ticking());
    EXPECT_EQ(run("status")["run_mode"], "background");
    EXPECT_TRUE(runtime->state().ws.session(sid)->connected());
    const std::size_t before = runtime->state().ws.windows.front().records.size();
    pair->write("after the hand-back\r\n");
    EXPECT_TRUE(serve_until([&] { return runtime->state().ws.windows.front().records.size() > before; }));
}

TEST_F(MainWindowTest, AForcedCloseShutsDownEvenWithAgentWork)
{
    const QString sid = agent_connected_session();
    runtime->show_gui();
    window->_force_exit = true;
    window->close();
    EXPECT_EQ(runtime->ui(), nullptr);
    EXPECT_FALSE(runtime->ticking());
    // The full close disconnected the session before handing the state over.
    EXPECT_FALSE(runtime->state().ws.session(sid)->connected());
    EXPECT_TRUE(runtime->state().workers.empty());
}

TEST_F(MainWindowTest, AFailedSaveShowsTheSystemsTextAndStaysMarked)
{
    runtime->show_gui();
    // A folder where the workspace file should be: the write fails.
    const QString file = QDir(env.home.path()).filePath(QStringLiteral("workspace.json"));
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(QDir(file).filePath(QStringLiteral("blocked"))));
    window->save_workspace();
    EXPECT_TRUE(window->dirty());
    EXPECT_TRUE(window->banner()->is_shown());
    EXPECT_TRUE(window->banner()->text().startsWith(QStringLiteral("工作台保存失败：")))
        << window->banner()->text().toStdString();
}

}  // namespace
}  // namespace nv
