// Handing the instance from the headless runtime to a window and back, with
// real port processes on a socat pair that keeps streaming across every
// switch, and the agent controller answering from whichever host is current.
#include "agent/agent_controller.h"
#include "runtime_fixture.h"
#include "text_rules.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace nv {
namespace {

// The window's own capture holder, which refuses to start a capture and ignores the other two
// calls. It lets a window host stand in without opening any capture file.
class WindowCapture : public CaptureHolder {
public:
    void start_capture(const QString&, const QStringList&, const QString&) override
    {
        throw ValueError(QStringLiteral("no captures in this window"));
    }
    void configuration_changed() override {}
    void shutdown() override {}
};

// What the hand-over test sees of every window it made.
struct WindowLog {
    int made = 0;
    int deleted = 0;
    int ticks = 0;
    int ticks_beside_runtime = 0;  // window ticks while the runtime's ran too
};

// A window host without widgets: its own engine and tick over the runtime's state.
class FakeWindow : public WindowHost {
public:
    // The engine works on the runtime's state and borrows the runtime engine's make_worker, so
    // both hosts see the same sessions and create workers the same way. The timer is only
    // configured here; it stays idle until begin_hosting(), so a window that was made but not
    // attached does not tick.
    FakeWindow(AgentRuntime& runtime, WindowLog& log)
        : _runtime(runtime), _log(log), _engine(runtime.state(), *this, runtime.engine().make_worker)
    {
        ++_log.made;
        _capture.adopt(runtime.capture_ui().task());
        _tick.setInterval(50);
        // The lambda captures this without a context object. That holds because the timer is a
        // member: its connections end with it, before the rest of the window is gone.
        QObject::connect(&_tick, &QTimer::timeout, [this] {
            ++_log.ticks;
            if (_runtime.ticking())
                ++_log.ticks_beside_runtime;
            _engine._on_tick();
        });
    }
    ~FakeWindow() override { ++_log.deleted; }

    // The recorder is set before the timer starts, and end_hosting() stops the timer before
    // clearing it. A tick of this window therefore runs only between the two, while the agent side
    // it was given is in place.
    void begin_hosting(AgentSide* agent) override
    {
        _agent = agent;
        _tick.start();
    }
    void end_hosting() override
    {
        _tick.stop();
        _agent = nullptr;
    }
    bool ticking() const { return _tick.isActive(); }

    // A reference to the runtime's state, not a copy: a hand-over moves no sessions, it only
    // changes which host ticks over them.
    HostState& state() override { return _runtime.state(); }
    CaptureHolder& capture_ui() override { return _capture; }
    AgentRecorder* recorder() const override { return _agent; }
    bool is_background() const override { return false; }
    Json fields_of(const Session& session) const override { return _engine.fields_of(session); }
    std::optional<OpResult> apply_session_fields(const QString& sid, const Json& fields) override
    {
        return _engine.apply_session_fields(sid, fields);
    }
    void toggle_connect(const QString& sid) override { _engine.toggle_connect(sid); }
    void _disconnect(const QString& sid) override { _engine._disconnect(sid); }
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history,
                           bool require_selected, bool exact_hex) override
    {
        return _engine.queue_send(sid, text, mode, history, require_selected, exact_hex);
    }
    void on_select_session(const QString& sid) override { state().ws.select_session(sid); }
    QStringList save_workspace() override { return state().profile_store->publish(state().ws); }
    bool isVisible() const override { return _shown; }
    bool isMinimized() const override { return false; }
    bool isActiveWindow() const override { return _shown; }
    void showNormal() override { _shown = true; }
    void raise() override {}
    void activateWindow() override {}
    // Closing goes through the runtime, which holds the attachment; the window does not stop its
    // own timer here.
    void close() override { _runtime.forget_gui(*this); }

private:
    AgentRuntime& _runtime;
    WindowLog& _log;
    WindowCapture _capture;
    SessionEngine _engine;
    // Declared after the engine its ticks call, so it is destroyed first.
    QTimer _tick;
    AgentSide* _agent = nullptr;
    bool _shown = false;
};

// Numbered lines from the peer every 2 ms until stopped.
class PeerStream {
public:
    // The thread starts inside the initializer list. This works because _thread is the last member
    // declared: lines and _stopping are already initialized when the thread first reads them.
    explicit PeerStream(SocatPair& pair)
        : _thread([this, &pair] {
              while (!_stopping && lines < MAX_LINES) {
                  pair.write(line(lines));
                  // Counted only after the write returns, so once the thread is joined, lines is
                  // the number of lines written and stop() can rebuild the whole stream from it.
                  ++lines;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~PeerStream() { stop(); }

    // Ends the stream; everything it wrote.
    QByteArray stop()
    {
        _stopping = true;
        // The destructor calls stop() again after a test has done so; the check makes that second
        // call skip the join.
        if (_thread.joinable())
            _thread.join();
        QByteArray all;
        for (int i = 0; i < lines; ++i)
            all += line(i);
        return all;
    }

    std::atomic<int> lines{0};

private:
    // Even if every line arrived as an event of its own, 900 would stay below the event journal's
    // limit of 1024, so nothing is dropped before journalled_rx() reads it. A test that waits for
    // more lines than this times out.
    static constexpr int MAX_LINES = 900;  // under what the journal keeps
    static QByteArray line(int number) { return QByteArray::number(number).rightJustified(4, '0') + "\r\n"; }

    std::atomic<bool> _stopping{false};
    std::thread _thread;
};

// Puts a real controller on the runtime and fake windows behind its factory, with checks that name
// the current host.
class HandOverTest : public RuntimeFixture {
protected:
    void SetUp() override
    {
        make_window = [this](AgentRuntime& on) {
            auto made = std::make_unique<FakeWindow>(on, log);
            // A borrowed pointer to the newest window; the caller of the factory owns it. A second
            // show_gui() that makes a window overwrites it, so a test that still needs the earlier
            // one must keep its own copy.
            window = made.get();
            return made;
        };
        RuntimeFixture::SetUp();
        auto made = std::make_unique<AgentController>(runtime.get());
        // Taken before the move, since serve() receives the unique_ptr and made is empty
        // afterwards.
        controller = made.get();
        serve(std::move(made));
    }

    Json run(const char* command, const Json& args = Json::object())
    {
        return controller->execute(Json(command), args);
    }

    // Pages through the journal, feeding each next_after_id into the next read until a page comes
    // back empty. With 450 rx events that is pages of 200, 200 and 50, then the empty one.
    QByteArray journalled_rx()
    {
        QByteArray bytes;
        Json after = 0;
        for (;;) {
            const Json read = run("read_events", {{"after_id", after}, {"limit", 200}, {"direction", "rx"}});
            EXPECT_EQ(read["ok"], true) << read.dump();
            // A refused read also ends the loop; it has no cursor to go on from and would
            // otherwise repeat forever.
            if (read["ok"] != true || read["events"].empty())
                return bytes;
            for (const Json& event : read["events"])
                bytes += QByteArray::fromHex(QByteArray::fromStdString(event["hex"]));
            after = read["next_after_id"];
        }
    }
    // Reads the first session window only, which is enough for a test with one session. The
    // direction filter keeps the sent "ping" out of the comparison.
    QByteArray recorded_rx() const
    {
        QByteArray bytes;
        for (const Record& record : runtime->state().ws.windows.front().records)
            if (record.direction == u"rx")
                bytes += record.raw;
        return bytes;
    }

    // One host ticks, and the controller and status name it.
    void expect_window_hosts()
    {
        ASSERT_EQ(runtime->ui(), window);
        EXPECT_FALSE(runtime->ticking());
        EXPECT_TRUE(window->ticking());
        EXPECT_EQ(&controller->window(), static_cast<AgentHost*>(window));
        const Json status = run("status");
        EXPECT_EQ(status["run_mode"], "gui_attached");
        EXPECT_EQ(status["visible"], true);
    }
    // Takes the window that was left as an argument and reads it directly after the detach, before
    // the event loop turns, because its deletion follows at a later turn.
    void expect_runtime_hosts(FakeWindow* left)
    {
        EXPECT_EQ(runtime->ui(), nullptr);
        EXPECT_TRUE(runtime->ticking());
        EXPECT_FALSE(left->ticking());
        EXPECT_EQ(&controller->window(), static_cast<AgentHost*>(runtime.get()));
        const Json status = run("status");
        EXPECT_EQ(status["run_mode"], "background");
        EXPECT_EQ(status["visible"], false);
    }

    WindowLog log;
    FakeWindow* window = nullptr;
    AgentController* controller = nullptr;
};

TEST_F(HandOverTest, AStreamingSessionLosesNothingAcrossTwoAttachesAndDetaches)
{
    const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const QString sid = from_utf8(made["session_id"].get<std::string>());
    ASSERT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
    // The stream starts only once the port is connected; lines written earlier might not reach the
    // session.
    ASSERT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));

    // The peer streams numbered lines the whole time the hosts change.
    PeerStream stream(*pair);
    // Forty lines take at least 80 ms at 2 ms each, longer than the window's 50 ms tick, and the
    // event loop is served meanwhile. Each host thus gets time to tick while data flows.
    const auto some_lines_later = [&] {
        const int now = stream.lines;
        ASSERT_TRUE(serve_until([&] { return stream.lines >= now + 40; }));
    };

    some_lines_later();
    runtime->show_gui();
    FakeWindow* first = window;
    expect_window_hosts();
    // A send through the controller goes out through the window.
    const Json sent = run("send", {{"session_id", utf8(sid)}, {"text", "ping"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    // Six bytes: the four of "ping" and the line ending the send added.
    EXPECT_EQ(pair->read(6), "ping\r\n");
    some_lines_later();

    runtime->detach_gui(*first);
    expect_runtime_hosts(first);
    some_lines_later();

    runtime->show_gui();
    ASSERT_EQ(log.made, 2);
    expect_window_hosts();
    some_lines_later();
    runtime->detach_gui(*window);
    expect_runtime_hosts(window);

    // The stream must end first so that the expected bytes are final. Bytes still on their way
    // through the port process then get up to 20 seconds to arrive.
    const QByteArray expected = stream.stop();
    ASSERT_TRUE(serve_until([&] { return recorded_rx().size() >= expected.size(); }, 20));

    EXPECT_EQ(recorded_rx(), expected);
    // The session's records and the agent journal are filled separately, so each is compared with
    // the full stream.
    EXPECT_EQ(journalled_rx(), expected);
    EXPECT_EQ(log.made, 2);
    // Each at a turn of the loop after its detach; the records may all be in
    // before the loop has turned once since the second.
    EXPECT_TRUE(serve_until([&] { return log.deleted == 2; })) << log.deleted;
    // Without this, the zero below would also hold if no window had ever ticked.
    EXPECT_GT(log.ticks, 0);
    EXPECT_EQ(log.ticks_beside_runtime, 0);
    EXPECT_TRUE(runtime->state().ws.session(sid)->connected());
}

TEST_F(HandOverTest, ADetachOfAWindowThatIsNotAttachedChangesNothing)
{
    runtime->show_gui();
    // Made by the test itself, not by the factory, so window still points to the attached one,
    // while log.made counts both.
    FakeWindow stranger(*runtime, log);
    runtime->detach_gui(stranger);
    expect_window_hosts();
    // A second show raises the attached window and makes no other.
    runtime->show_gui();
    EXPECT_EQ(log.made, 2);  // the first and the stranger
    EXPECT_EQ(runtime->ui(), window);
}

TEST_F(HandOverTest, TheRuntimesCloseShutsTheAttachedWindowDownAndTakesTheStateBack)
{
    runtime->show_gui();
    FakeWindow* attached = window;
    runtime->close();
    EXPECT_EQ(runtime->ui(), nullptr);
    // After close() neither host ticks, although the controller is back on the runtime.
    EXPECT_FALSE(runtime->ticking());
    EXPECT_FALSE(attached->ticking());
    EXPECT_EQ(&controller->window(), static_cast<AgentHost*>(runtime.get()));
}

// A runtime whose window cannot be had goes on as the host, ticking.
struct MissingWindowCase {
    const char* name;
    bool has_factory;
    const char* error;
};

class MissingWindow : public RuntimeFixture, public ::testing::WithParamInterface<MissingWindowCase> {};

TEST_P(MissingWindow, ShowGuiFailsAndTheRuntimeStaysTheHost)
{
    const MissingWindowCase& c = GetParam();
    // Replaces the fixture's runtime with one whose factory is empty or throws. The empty case
    // must report NO_WINDOW_TEXT; the throwing case must let the factory's own message through
    // unchanged.
    runtime = std::make_unique<AgentRuntime>(
        c.has_factory ? WindowFactory(
            [](AgentRuntime&) -> std::unique_ptr<WindowHost> { throw std::runtime_error("no display"); })
                      : WindowFactory());
    try {
        runtime->show_gui();
        // Not fatal, so the checks of the runtime's state below still run.
        ADD_FAILURE() << "show_gui did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_TRUE(runtime->ticking());
    EXPECT_TRUE(runtime->is_background());
    EXPECT_EQ(runtime->ui(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(, MissingWindow,
                         ::testing::Values(MissingWindowCase{"NoFactory", false, NO_WINDOW_TEXT},
                                           MissingWindowCase{"FailingFactory", true, "no display"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv
