// The reader in the main window over a socat pair: what the peer sends and
// what the agent sends show up on the window's tick, and the tool row's
// boxes and the reader's shortcuts act on the current display window.
#include "window_fixture.h"

#include "text_rules.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/labels.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace nv {
namespace {

class ReaderWindow : public WindowFixture {
protected:
    // An agent connects a session on the pair in the current display window.
    QString connected_session()
    {
        const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        const QString sid = from_utf8(made["session_id"].get<std::string>());
        EXPECT_EQ(run("connect", {{"session_id", utf8(sid)}})["ok"], true);
        EXPECT_TRUE(serve_until([&] { return runtime->state().ws.session(sid)->connected(); }));
        return sid;
    }
    QString shown() const { return tree().reader->document()->toPlainText(); }
    bool shows(const QString& text) const
    {
        return serve_until([&] { return shown().contains(text); });
    }
    ViewWindow& view() { return runtime->state().ws.windows.front(); }
};

TEST_F(ReaderWindow, ReceivedAndSentLinesAppearInTheReader)
{
    const QString sid = connected_session();
    show();
    EXPECT_TRUE(tree().empty_reader->isVisible() || shown().trimmed().isEmpty());
    pair->write("hello reader\r\nsecond line\r\n");
    ASSERT_TRUE(shows(QStringLiteral("board 设备发来 hello reader")));
    EXPECT_TRUE(shows(QStringLiteral("board 设备发来 second line")));
    EXPECT_FALSE(tree().empty_reader->isVisible());

    const Json sent = run("send", {{"session_id", utf8(sid)}, {"text", "ping"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_TRUE(shows(QStringLiteral("board 用户发出 ping")));
    EXPECT_EQ(pair->read(6), QByteArray("ping\r\n"));
}

TEST_F(ReaderWindow, TheToolRowAndTheShortcutsActOnTheCurrentWindow)
{
    connected_session();
    MainWindow& window = show();
    window.activateWindow();
    pair->write("ok\r\n");
    ASSERT_TRUE(shows(QStringLiteral("设备发来 ok")));

    // Ctrl+K: hex view, with the box following.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(view().hex_view);
    EXPECT_TRUE(tree().hex_box->isChecked());
    EXPECT_TRUE(shows(QStringLiteral("设备发来 6F 6B 0D 0A")));

    // The time box: rows lose their time stamp.
    tree().time_box->setChecked(false);
    EXPECT_FALSE(view().show_time);
    EXPECT_TRUE(serve_until([&] { return shown().startsWith(QStringLiteral("board ")); }));

    // Ctrl+L: the window and the reader are emptied.
    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(view().records.empty());
    EXPECT_TRUE(serve_until([&] { return shown().isEmpty(); }));
    EXPECT_TRUE(serve_until([&] { return tree().empty_reader->isVisible(); }));
}

}  // namespace
}  // namespace nv
