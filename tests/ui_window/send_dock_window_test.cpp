// The send dock in the window over a real runtime and port process on a
// socat pair: text, hexadecimal and escaped sends reach the peer byte for
// byte, the history brings back a completed send, and a repeat runs and stops.
#include "text_rules.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/gallery.h"
#include "ui/send/send_dock.h"
#include "ui/widgets/buttons.h"
#include "ui_window/window_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

class SendDockWindowTest : public WindowFixture {
protected:
    // A session on the pair, selected and connected from the window.
    QString connected_session()
    {
        const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made["session_id"].get<std::string>());
        MainWindow& shown = show();
        shown.on_select_session(sid);
        shown.toggle_connect(sid);
        EXPECT_TRUE(serve_until([&] { return session(sid).connected(); }));
        // The tick's status refresh re-targets the dock.
        EXPECT_TRUE(serve_until([&] { return shown.send_btn()->isEnabled(); }));
        return sid;
    }
    Session& session(const QString& sid) { return *runtime->state().ws.session(sid); }

    // The peer's bytes, serving the window's event loop meanwhile.
    QByteArray peer_bytes(qsizetype size, double seconds = 10)
    {
        QByteArray got;
        serve_until(
            [&] {
                got += pair->read(size - got.size(), 0.01);
                return got.size() >= size;
            },
            seconds);
        return got;
    }
    // Everything the peer gets until it has been quiet for `quiet` seconds.
    QByteArray drain(double quiet = 0.5)
    {
        QByteArray got;
        for (;;) {
            const QByteArray more = peer_bytes(1, quiet);
            if (more.isEmpty())
                return got;
            got += more;
        }
    }
    void type(const QString& text)
    {
        window->input()->setPlainText(text);
        window->input()->moveCursor(QTextCursor::End);
    }
};

TEST_F(SendDockWindowTest, TextHexAndEscapedSendsArriveByteForByte)
{
    if (!SocatPair::installed())
        GTEST_SKIP() << "socat is not installed";
    const QString sid = connected_session();
    ASSERT_TRUE(window->tree().send_panel->isVisible());
    ASSERT_TRUE(window->send_btn()->isEnabled());

    // Text, sent with Ctrl+Return, with the session's CRLF.
    window->input()->setFocus();
    QTest::keyClicks(window->input(), QStringLiteral("AT+GMR"));
    QTest::keyClick(window->input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(peer_bytes(8), QByteArray("AT+GMR\r\n"));
    EXPECT_EQ(window->input()->toPlainText(), QStringLiteral("AT+GMR"));  // kept, no line break

    // Once the write has completed, Up brings the text back.
    EXPECT_TRUE(serve_until([&] { return !session(sid).history.isEmpty(); }));
    type(QString());
    QTest::keyClick(window->input(), Qt::Key_Up);
    EXPECT_EQ(window->input()->toPlainText(), QStringLiteral("AT+GMR"));

    // Hexadecimal, from the button: every byte value kept.
    window->hex_input_box()->click();
    EXPECT_EQ(window->input()->toPlainText(), QStringLiteral("41 54 2B 47 4D 52"));
    type(QStringLiteral("00 01 7F 80 FE FF"));
    window->send_btn()->click();
    EXPECT_EQ(peer_bytes(8), QByteArray::fromHex("00017F80FEFF0D0A"));

    // Escapes: no line ending is added, and the choice folds away.
    type(QStringLiteral("41"));
    window->hex_input_box()->click();
    EXPECT_EQ(window->input()->toPlainText(), QStringLiteral("A"));
    window->escape_box()->click();
    EXPECT_TRUE(serve_until([&] { return window->append_frame()->isHidden(); }));
    type(QStringLiteral("\\x00\\xFF\\t\\\\\\r\\n"));
    window->send_btn()->click();
    EXPECT_EQ(peer_bytes(6), QByteArray("\x00\xFF\t\\\r\n", 6));
    EXPECT_TRUE(window->tree().send_error->isHidden());

    // A refused send shows its reason in place and sends nothing.
    type(QStringLiteral("\\q"));
    window->send_btn()->click();
    EXPECT_FALSE(window->tree().send_error->isHidden());
    EXPECT_TRUE(drain(0.3).isEmpty());
    EXPECT_TRUE(session(sid).escape);

    // For people to look at: the dock in the window, with the refusal shown.
    EXPECT_FALSE(
        test::save_gallery(*window, QStringLiteral("window-send-dock"), active_theme(), window->lang())
            .isEmpty());
}

TEST_F(SendDockWindowTest, ARepeatRunsAtItsIntervalAndStops)
{
    if (!SocatPair::installed())
        GTEST_SKIP() << "socat is not installed";
    const QString sid = connected_session();
    window->append_box()->setCurrentIndex(window->append_box()->findData(QStringLiteral("lf")));
    type(QStringLiteral("R"));
    window->repeat_spin()->setFocus();
    window->repeat_spin()->selectAll();
    QTest::keyClicks(window->repeat_spin(), QStringLiteral("50"));
    ASSERT_EQ(session(sid).repeat_ms, 50);

    window->repeat_box()->click();
    ASSERT_TRUE(session(sid).repeat);
    EXPECT_FALSE(window->repeat_note()->isHidden());
    const QByteArray repeated = peer_bytes(10);
    EXPECT_EQ(repeated.left(10), QByteArray("R\nR\nR\nR\nR\n"));

    // Typing changes what is repeated.
    type(QStringLiteral("S"));
    QByteArray later;
    EXPECT_TRUE(serve_until([&] {
        later += pair->read(64, 0.01);
        return later.contains("S\n");
    }));

    window->repeat_box()->click();
    EXPECT_FALSE(session(sid).repeat);
    drain();
    EXPECT_TRUE(peer_bytes(1, 0.5).isEmpty());
}

}  // namespace
}  // namespace nv
