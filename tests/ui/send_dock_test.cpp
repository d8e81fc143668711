// The send dock against a fake window: loading sessions and their drafts,
// input modes with conversion, sending and its refusals, history keys, the
// repeat and its interval, the escape fold and the send target.
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/send_rig.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"

#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::SendRig;

// Drives the send dock through SendRig, whose fake host records saves, sent bytes, the repeating
// bytes, toasts and banners. A test adds a session, sets its fields, selects it to load them into
// the widgets, then clicks or types and checks both the session and the host. Fields changed after
// the load reach the widgets through an explicit load or sync call, while sending reads them
// afresh. The fixture switches motion off, so results can be checked at once; the tests that build
// their own rig with motion on wait for the animations instead.
class SendDockTest : public ::testing::Test {
protected:
    test::MotionAndTheme motion{true};
    SendRig rig;
    // A reference into the rig, so the rig must be declared before it.
    const SendParts& parts = rig.parts();
};

// ---- Loading and drafts ------------------------------------------------------

TEST_F(SendDockTest, LoadingASessionOpensTheDockWithItsSettings)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.draft = QStringLiteral("AT+GMR");
    a.input_mode = QStringLiteral("hex");
    a.draft = QStringLiteral("41 54");
    a.repeat = true;
    a.repeat_ms = 250;
    a.append = QStringLiteral("lf");
    // Selecting loads the fields set above into the widgets, so they have to be in place by now.
    rig.select(QStringLiteral("a"));

    EXPECT_TRUE(rig.panel.isVisible());
    // Qt's default maximum for a widget, meaning no limit. An open dock must end on it, or the
    // height the animation last set would hold it down.
    EXPECT_EQ(rig.panel.maximumHeight(), 16777215);
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("41 54"));
    EXPECT_TRUE(parts.hex_input->isChecked());
    EXPECT_TRUE(parts.repeat->isChecked());
    EXPECT_EQ(parts.interval->value(), 250);
    EXPECT_EQ(parts.append->currentData().toString(), QStringLiteral("lf"));
    EXPECT_EQ(rig.dock->panel_sid(), QStringLiteral("a"));
    // Loading writes nothing back: no save, the draft untouched.
    EXPECT_EQ(rig.host.saves, 0);
}

TEST_F(SendDockTest, DraftsStayWithTheirSessions)
{
    rig.add(QStringLiteral("a"));
    rig.add(QStringLiteral("b"));
    Session& off = rig.add(QStringLiteral("off"));
    off.send_enabled = false;

    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("for a"));
    EXPECT_EQ(rig.session(QStringLiteral("a")).draft, QStringLiteral("for a"));
    // Typing may save once for each change, so the test asks for some saves and not for a number.
    EXPECT_GT(rig.host.saves, 0);

    rig.select(QStringLiteral("b"));
    EXPECT_EQ(parts.input->toPlainText(), QString());
    rig.type(QStringLiteral("for b"));

    // A session that may not send closes the dock and keeps b's draft.
    rig.select(QStringLiteral("off"));
    EXPECT_TRUE(rig.panel.isHidden());
    EXPECT_EQ(rig.panel.maximumHeight(), 0);
    // A closed dock belongs to no session, so the id is an empty optional, not an empty string.
    EXPECT_FALSE(rig.dock->panel_sid());
    // Closing the dock closes an open menu once; the earlier switches between a and b, which kept
    // it open, did not.
    EXPECT_EQ(rig.host.menus_closed, 1);
    EXPECT_EQ(rig.session(QStringLiteral("b")).draft, QStringLiteral("for b"));

    // The dock comes back from closed here, and the next switch goes from one open session to
    // another. Both have to bring back the draft stored in the session.
    rig.select(QStringLiteral("b"));
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("for b"));
    rig.select(QStringLiteral("a"));
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("for a"));
}

TEST_F(SendDockTest, UnforcedLoadOfTheSameSessionKeepsTheInput)
{
    Session& a = rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("typing"));
    // The draft is changed behind the dock's back, so a reload of the input would be visible as
    // different text.
    a.draft = QStringLiteral("changed elsewhere");
    // With the first argument false and the dock already on this session, the load leaves the
    // input alone. Otherwise a refresh in the background would overwrite what is being typed.
    rig.dock->_load_send_panel(false, false);
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("typing"));
}

TEST(SendDockMotion, OpeningAndClosingRunOnTheMaximumHeight)
{
    test::MotionAndTheme motion{false};
    SendRig rig;
    rig.add(QStringLiteral("a"));
    Session& off = rig.add(QStringLiteral("off"));
    off.send_enabled = false;
    // The selection is set directly and the load called by hand, so that the opening runs as an
    // animation.
    rig.host.ws.selected_session_id = QStringLiteral("a");
    rig.dock->_load_send_panel(true, true);
    EXPECT_TRUE(rig.panel.isVisible());
    EXPECT_EQ(rig.dock->send_anim()->state(), QAbstractAnimation::Running);
    // The animation needs a running event loop. This check processes events until the value is
    // reached and gives up after 5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.maximumHeight(), 16777215, 5000);

    rig.host.ws.selected_session_id = QStringLiteral("off");
    rig.dock->_load_send_panel(true, true);
    // The panel stays visible while it closes; it is hidden when the animation ends.
    EXPECT_TRUE(rig.panel.isVisible());
    // A newer opening supersedes the closing still running.
    rig.host.ws.selected_session_id = QStringLiteral("a");
    // The closing is still under way here. Its end must not hide the panel once the new opening
    // has taken over, so the check below waits for the full height before it looks at visibility.
    rig.dock->_load_send_panel(true, true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.maximumHeight(), 16777215, 5000);
    EXPECT_TRUE(rig.panel.isVisible());

    rig.host.ws.selected_session_id = QStringLiteral("off");
    rig.dock->_load_send_panel(true, true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel.isHidden(), 5000);
    EXPECT_EQ(rig.panel.maximumHeight(), 0);
}

// ---- Input modes -------------------------------------------------------------

struct ModeCase {
    // Also used as the last part of the test's name, where googletest accepts letters, digits and
    // underscores.
    const char* name;
    const char* from;
    const char* to;
    bool escape;
    const char* codec;
    QString input;
    std::optional<QString> converted;  // nullopt: refused
};

// Adds the table parameter to the fixture. Each case gets its own rig, so no draft or error
// carries over from one to the next.
class SendDockModes : public SendDockTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SendDockModes, SwitchKeepsTheBytesOrRefuses)
{
    const ModeCase& c = GetParam();
    Session& a = rig.add(QStringLiteral("a"));
    a.input_mode = QString::fromLatin1(c.from);
    a.escape = c.escape;
    a.codec = QString::fromLatin1(c.codec);
    a.draft = c.input;
    rig.select(QStringLiteral("a"));
    // Taken after the load, so that the later comparison counts saves made by the switch alone.
    const int saves = rig.host.saves;

    // The box is what a person clicks: its toggled signal switches the mode.
    parts.hex_input->click();
    const QString to = QString::fromLatin1(c.to);
    // A successful switch changes the input, the stored draft and the mode together. If one lagged
    // behind, the text would be read in the wrong mode, such as "41 54" sent as five characters.
    if (c.converted) {
        EXPECT_EQ(parts.input->toPlainText(), *c.converted);
        EXPECT_EQ(a.draft, *c.converted);
        EXPECT_EQ(a.input_mode, to);
        EXPECT_EQ(parts.hex_input->isChecked(), to == u"hex");
        EXPECT_TRUE(rig.error->isHidden());
        EXPECT_GT(rig.host.saves, saves);
    } else {
        EXPECT_EQ(parts.input->toPlainText(), c.input);
        EXPECT_EQ(a.input_mode, QString::fromLatin1(c.from));
        // The click has already flipped the box, so a refusal has to put it back to match the
        // unchanged mode.
        EXPECT_EQ(parts.hex_input->isChecked(), a.input_mode == u"hex");
        EXPECT_EQ(rig.shown_error(), tr(QStringLiteral("en"), QStringLiteral("err_input_conversion")));
    }
}

// A switch works when the bytes have an exact form in the other mode. FF is not valid UTF-8, so it
// becomes \xFF with escapes on and is refused with them off. The codec decides the bytes of text:
// "é" is C3 A9 in UTF-8 and has none in ASCII, while "中" is D6 D0 in GBK. With escapes off, a
// backslash and an n are two plain characters, 5C 6E. "41 5" lacks a digit, and empty input
// converts to empty input both ways.
INSTANTIATE_TEST_SUITE_P(
    Table, SendDockModes,
    ::testing::Values(
        ModeCase{"escapes_to_hex", "text", "hex", true, "utf-8", QStringLiteral("AT\\r\\n"),
                 QStringLiteral("41 54 0D 0A")},
        ModeCase{"hex_to_escapes", "hex", "text", true, "utf-8", QStringLiteral("41 54 0D 0A"),
                 QStringLiteral("AT\\r\\n")},
        ModeCase{"ff_with_escapes", "hex", "text", true, "utf-8", QStringLiteral("FF"),
                 QStringLiteral("\\xFF")},
        ModeCase{"ff_without_escapes", "hex", "text", false, "utf-8", QStringLiteral("FF"), std::nullopt},
        ModeCase{"empty_to_hex", "text", "hex", false, "utf-8", QString(), QString()},
        ModeCase{"empty_to_text", "hex", "text", false, "utf-8", QString(), QString()},
        ModeCase{"utf8_text", "text", "hex", false, "utf-8", QStringLiteral("é"), QStringLiteral("C3 A9")},
        ModeCase{"gbk_text", "text", "hex", false, "gbk", QStringLiteral("中"), QStringLiteral("D6 D0")},
        ModeCase{"unencodable", "text", "hex", false, "ascii", QStringLiteral("é"), std::nullopt},
        ModeCase{"bad_escape", "text", "hex", true, "utf-8", QStringLiteral("\\q"), std::nullopt},
        ModeCase{"odd_hex", "hex", "text", false, "utf-8", QStringLiteral("41 5"), std::nullopt},
        ModeCase{"text_keeps_backslash", "text", "hex", false, "utf-8", QStringLiteral("\\n"),
                 QStringLiteral("5C 6E")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendDockTest, SwitchingTheModeOfARepeatingSessionRepeatsTheSameBytes)
{
    Session& a = rig.add(QStringLiteral("a"));
    // Without a line ending the repeated bytes are exactly those of the draft, which keeps the
    // comparison simple.
    a.append = QStringLiteral("none");
    a.draft = QStringLiteral("AT");
    rig.select(QStringLiteral("a"));
    parts.repeat->click();
    ASSERT_EQ(rig.host.repeating, QByteArray("AT"));
    parts.hex_input->click();
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("41 54"));
    // "41 54" read as hex gives the same two bytes as the text "AT", so the running repeat goes on
    // unchanged.
    EXPECT_EQ(rig.host.repeating, QByteArray("AT"));
    EXPECT_TRUE(a.repeat);
}

TEST_F(SendDockTest, ModeSwitchWithoutASendableSessionDoesNothing)
{
    rig.type(QStringLiteral("41"));
    // No session is loaded, so there is no mode to change. The text stays unconverted and no error
    // appears.
    rig.dock->set_input_mode(QStringLiteral("hex"));
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("41"));
    EXPECT_TRUE(rig.error->isHidden());
}

// ---- Sending -----------------------------------------------------------------

TEST_F(SendDockTest, SendBuildsTheBytesOfTheModeAndKeepsTheText)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.escape = true;
    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("AT\\r\\n"));
    parts.send->click();
    ASSERT_EQ(rig.host.sent.size(), 1u);
    // With escapes on no line ending is added.
    EXPECT_EQ(rig.host.sent[0].bytes, QByteArray("AT\r\n"));
    EXPECT_TRUE(rig.host.sent[0].history);
    // Sending does not empty the input, so the same text can be sent again.
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("AT\\r\\n"));

    // These fields change after the load and without a reload; the send below still follows them
    // because it reads the session.
    a.escape = false;
    a.append = QStringLiteral("crlf");
    a.input_mode = QStringLiteral("hex");
    rig.type(QStringLiteral("01 02 FE"));
    rig.dock->send_from_input(true);
    ASSERT_EQ(rig.host.sent.size(), 2u);
    // The line ending applies to hex input as well: 01 02 FE is followed by 0D 0A.
    EXPECT_EQ(rig.host.sent[1].bytes, QByteArray::fromHex("0102FE0D0A"));
}

struct RefusalCase {
    const char* name;
    const char* mode;
    const char* link;
    QString text;
    const char* key;  // the message's text key; empty: the worker's refusal
};

// Runs the tests below once for each refusal, each time with a new rig.
class SendDockRefusals : public SendDockTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SendDockRefusals, RefusalIsShownInPlaceAndASendClearsIt)
{
    const RefusalCase& c = GetParam();
    Session& a = rig.add(QStringLiteral("a"), QString::fromLatin1(c.link));
    a.input_mode = QString::fromLatin1(c.mode);
    // Escapes are on so that "\q" is checked as an escape and not sent as two plain characters.
    a.escape = true;
    rig.select(QStringLiteral("a"));
    const QString worker_text = QStringLiteral("The port is stopping");
    // The worker case has valid input and a connected session, so the refusal comes from the host
    // after the bytes were built.
    if (*c.key == '\0')
        rig.host.worker_refusal = worker_text;
    rig.type(c.text);
    rig.dock->send_from_input(true);
    EXPECT_TRUE(rig.host.sent.empty());
    const QString expected = *c.key ? tr(QStringLiteral("en"), QString::fromLatin1(c.key)) : worker_text;
    // Comparing the first 20 characters leaves room for parts that are filled in further along a
    // message.
    EXPECT_TRUE(rig.shown_error().startsWith(expected.left(20))) << rig.shown_error().toStdString();

    // Each possible cause is undone here, whichever one the case used: the link, the mode and the
    // worker. The next send must then go through and take the old error away.
    a.link_state = QStringLiteral("connected");
    a.input_mode = QStringLiteral("text");
    rig.host.worker_refusal.clear();
    rig.type(QStringLiteral("ok"));
    rig.dock->send_from_input(true);
    EXPECT_EQ(rig.host.sent.size(), 1u);
    EXPECT_TRUE(rig.error->isHidden());
}

// Each row breaks one condition and leaves the others in order, so the message shows which check
// refused. "4G" holds a character that is no hex digit, and "\q" is no known escape.
INSTANTIATE_TEST_SUITE_P(
    Table, SendDockRefusals,
    ::testing::Values(RefusalCase{"not_connected", "text", "idle", QStringLiteral("x"), "err_not_connected"},
                      RefusalCase{"bad_hex", "hex", "connected", QStringLiteral("4G"), "err_hex"},
                      RefusalCase{"bad_escape", "text", "connected", QStringLiteral("\\q"), "err_escape"},
                      RefusalCase{"empty", "text", "connected", QString(), "err_empty"},
                      RefusalCase{"worker", "text", "connected", QStringLiteral("x"), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendDockTest, SendWithoutASessionToastsNoPort)
{
    rig.dock->send_from_input(true);
    // Without a session the dock has no place for an error, so the message goes out as a toast.
    EXPECT_EQ(rig.host.toasts, QStringList{QStringLiteral("No port selected")});
    EXPECT_TRUE(rig.host.sent.empty());
}

TEST_F(SendDockTest, StringsGoAsTextOutsideTheHistory)
{
    Session& a = rig.add(QStringLiteral("a"));
    // Hex mode is set to show that a stored string ignores it: "AT+RST" is no hex, yet it goes out
    // as text with the session's line ending.
    a.input_mode = QStringLiteral("hex");
    a.append = QStringLiteral("lf");
    // One group with one item, so 0, 0 is the one valid pair of indices.
    rig.host.ws.macro_groups.push_back(
        {QStringLiteral("AT"), {{QStringLiteral("reset"), QStringLiteral("AT+RST")}}});
    rig.select(QStringLiteral("a"));
    rig.dock->send_macro_item(0, 0);
    ASSERT_EQ(rig.host.sent.size(), 1u);
    EXPECT_EQ(rig.host.sent[0].bytes, QByteArray("AT+RST\n"));
    // The string is not recorded as typed input, so the Up key will not bring it back.
    EXPECT_FALSE(rig.host.sent[0].history);

    // Indices outside the groups or their items send nothing.
    for (auto [group, item] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{0, -1}})
        rig.dock->send_macro_item(group, item);
    EXPECT_EQ(rig.host.sent.size(), 1u);

    // Refused while the dock is open: in place; while it is closed: a toast.
    a.link_state = QStringLiteral("idle");
    rig.dock->send_macro_item(0, 0);
    EXPECT_EQ(rig.shown_error(), QStringLiteral("This channel is not connected"));
    a.send_enabled = false;
    // The load closes the dock because the session may no longer send. Without it the dock would
    // still be open and the refusal would show in place.
    rig.dock->_load_send_panel(false, false);
    rig.dock->send_macro_item(0, 0);
    // value(0) gives an empty string when there is no toast, so a missing one fails the comparison
    // and does not stop the test run with an index error.
    EXPECT_EQ(rig.host.toasts.value(0), tr(QStringLiteral("en"), QStringLiteral("err_send_disabled")));
    EXPECT_EQ(rig.host.sent.size(), 1u);
}

// ---- History -----------------------------------------------------------------

TEST_F(SendDockTest, UpAndDownBrowseTheHistory)
{
    Session& a = rig.add(QStringLiteral("a"));
    // Oldest first: Up starts from the last entry and moves towards the front. The entry with a
    // line break shows that an entry is restored whole, not just its first line.
    a.history = {QStringLiteral("first"), QStringLiteral("second\nline"), QStringLiteral("third")};
    rig.select(QStringLiteral("a"));

    // What the window's Up and Down keys call.
    const auto press = [&](Qt::Key key) {
        // Returns the input after each step, so that the checks below read as a sequence of keys
        // and results.
        if (key == Qt::Key_Up)
            rig.dock->history_up();
        else
            rig.dock->history_down();
        return parts.input->toPlainText();
    };
    // Down before browsing changes nothing.
    rig.type(QStringLiteral("typed"));
    EXPECT_EQ(press(Qt::Key_Down), QStringLiteral("typed"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("third"));
    // A history entry placed in the input becomes the draft, just as typed text does, so it
    // survives a change of session.
    EXPECT_EQ(a.draft, QStringLiteral("third"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("second\nline"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("first"));
    EXPECT_EQ(press(Qt::Key_Up), QStringLiteral("first"));  // stays at the oldest
    EXPECT_EQ(press(Qt::Key_Down), QStringLiteral("second\nline"));
    EXPECT_EQ(press(Qt::Key_Down), QStringLiteral("third"));
    EXPECT_EQ(press(Qt::Key_Down), QString());  // past the newest: empty
    // The empty input past the newest entry is stored as well; otherwise "third" would come back
    // on the next load.
    EXPECT_EQ(a.draft, QString());
}

TEST_F(SendDockTest, EmptyHistoryLeavesTheInput)
{
    rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("keep"));
    // With no entries there is nothing to move to, so neither key may replace the typed text with
    // an empty one.
    rig.dock->history_up();
    rig.dock->history_down();
    EXPECT_EQ(parts.input->toPlainText(), QStringLiteral("keep"));
}

// ---- Repeat ------------------------------------------------------------------

TEST_F(SendDockTest, RepeatFollowsTheBoxTheTextAndTheInterval)
{
    Session& a = rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("ping"));
    // The host holds the repeating bytes as an optional: empty means no repeat is running.
    EXPECT_FALSE(rig.host.repeating);
    EXPECT_TRUE(parts.note->isHidden());

    parts.repeat->click();
    EXPECT_TRUE(a.repeat);
    // The repeat sends what a click on send would, with the session's line ending added: "ping"
    // goes out as "ping\r\n".
    EXPECT_EQ(rig.host.repeating, QByteArray("ping\r\n"));
    EXPECT_FALSE(parts.note->isHidden());
    EXPECT_EQ(parts.note->text(), QStringLiteral("Repeating"));

    rig.type(QStringLiteral("pong"));
    // Editing the text while the repeat runs replaces its bytes; the box need not be clicked
    // again.
    EXPECT_EQ(rig.host.repeating, QByteArray("pong\r\n"));

    // Selecting everything first makes the typed digits replace the old value. The "1" on the way
    // is below the minimum and reports nothing; "10" is the first value that counts.
    parts.interval->selectAll();
    QTest::keyClicks(parts.interval, QStringLiteral("10"));
    EXPECT_EQ(a.repeat_ms, 10);
    EXPECT_EQ(rig.host.repeat_ms, 10);

    parts.escape->click();
    // Escapes drop the added line ending at once, also for the running repeat. The next click
    // brings it back.
    EXPECT_EQ(rig.host.repeating, QByteArray("pong"));
    parts.escape->click();
    // The entry is found by its stored value, so the test does not depend on the order or language
    // of the list.
    parts.append->setCurrentIndex(parts.append->findData(QStringLiteral("cr")));
    EXPECT_EQ(a.append, QStringLiteral("cr"));
    EXPECT_EQ(rig.host.repeating, QByteArray("pong\r"));
    // The host is told about the new ending as well, not just the session.
    EXPECT_EQ(rig.host.editor_append, QStringLiteral("cr"));

    parts.repeat->click();
    EXPECT_FALSE(a.repeat);
    EXPECT_FALSE(rig.host.repeating);
    EXPECT_TRUE(parts.note->isHidden());
}

TEST_F(SendDockTest, RepeatClearedByTheEngineUnticksTheBox)
{
    rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.type(QStringLiteral("ping"));
    parts.repeat->click();
    ASSERT_TRUE(parts.repeat->isChecked());
    // Ends the repeat on the host's side, without a click on the box.
    rig.host._stop_repeat(QStringLiteral("a"), true);
    // The dock learns of the end through this call, which has to untick the box as well as hide
    // the note.
    rig.dock->_sync_repeat_note(QStringLiteral("a"));
    EXPECT_FALSE(parts.repeat->isChecked());
    EXPECT_TRUE(parts.note->isHidden());
}

TEST_F(SendDockTest, RepeatNoteShowsOnlyWhileConnected)
{
    Session& a = rig.add(QStringLiteral("a"), QStringLiteral("opening"));
    // The session asks for a repeat but its link is still opening, so the note stays hidden. Both
    // the flag and a connected link are needed.
    a.repeat = true;
    rig.select(QStringLiteral("a"));
    EXPECT_TRUE(parts.note->isHidden());
    a.link_state = QStringLiteral("connected");
    rig.dock->_sync_repeat_note(QStringLiteral("a"));
    EXPECT_FALSE(parts.note->isHidden());
    // Without a session there is nothing to describe, so the note goes although the session loaded
    // in the dock still repeats.
    rig.dock->_sync_repeat_note(std::nullopt);
    EXPECT_TRUE(parts.note->isHidden());
}

TEST_F(SendDockTest, HalfTypedDraftKeepsTheRepeatOnTheLastValidBytes)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.input_mode = QStringLiteral("hex");
    a.append = QStringLiteral("none");
    a.draft = QStringLiteral("41");
    rig.select(QStringLiteral("a"));
    parts.repeat->click();
    // Hex 41 is the letter A, and no line ending is added.
    ASSERT_EQ(rig.host.repeating, QByteArray("A"));

    // Typing "41 4" on the way to "41 42": an odd digit for a moment.
    parts.input->moveCursor(QTextCursor::End);
    QTest::keyClicks(parts.input, QStringLiteral(" 4"));
    EXPECT_EQ(a.draft, QStringLiteral("41 4"));
    EXPECT_TRUE(a.repeat);
    EXPECT_TRUE(parts.repeat->isChecked());
    // "41 4" gives no bytes, so the repeat keeps the last ones that worked. Stopping here would
    // end the repeat in the middle of ordinary typing.
    EXPECT_EQ(rig.host.repeating, QByteArray("A"));
    EXPECT_FALSE(rig.shown_error().isEmpty());
    // The expected text comes from the same explain call and hex example, so the check does not
    // copy the wording.
    EXPECT_EQ(rig.shown_error(),
              explain(QStringLiteral("en"), CodecError(QStringLiteral("hex")), QString(HEX_EXAMPLE)));

    QTest::keyClicks(parts.input, QStringLiteral("2"));
    // The missing digit completes 42, the letter B. The repeat takes the new bytes and the error
    // goes away.
    EXPECT_EQ(rig.host.repeating, QByteArray("AB"));
    EXPECT_TRUE(rig.error->isHidden());

    // Emptied on the way to retyping: nothing to send, the last bytes stay.
    rig.type(QString());
    EXPECT_EQ(rig.host.repeating, QByteArray("AB"));
    EXPECT_TRUE(a.repeat);
}

TEST_F(SendDockTest, SwitchingOnARepeatThatCannotBeBuiltClearsItWithTheReason)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.input_mode = QStringLiteral("hex");
    a.draft = QStringLiteral("4");
    rig.select(QStringLiteral("a"));
    // Unlike a draft spoiled while repeating, there are no earlier valid bytes to go on with. A
    // single hex digit cannot start a repeat, so the flag and the box are cleared again.
    parts.repeat->click();
    EXPECT_FALSE(a.repeat);
    EXPECT_FALSE(parts.repeat->isChecked());
    EXPECT_FALSE(rig.host.repeating);
    EXPECT_FALSE(rig.shown_error().isEmpty());
}

TEST_F(SendDockTest, AgentSeriesBlocksTheRepeatAndShowsItsRow)
{
    Session& a = rig.add(QStringLiteral("a"));
    // Set before the session is selected, so that loading already shows the row. The numbers
    // appear in the label as 3 written of 10 and 1 skipped.
    rig.host.series = SeriesProgress{QStringLiteral("running"), 3, 10, 1};
    rig.select(QStringLiteral("a"));
    EXPECT_FALSE(rig.series_row->isHidden());
    EXPECT_EQ(rig.series_label->text(), QStringLiteral("Agent timed send · written 3/10 · skipped 1"));
    EXPECT_TRUE(rig.series_stop->isEnabled());

    // While the series runs, the click must not start a second timed send on the same session. The
    // box springs back and the flag stays off.
    parts.repeat->click();
    EXPECT_FALSE(parts.repeat->isChecked());
    EXPECT_FALSE(a.repeat);
    EXPECT_FALSE(rig.host.repeating);
    // The same fixed text in both languages.
    ASSERT_EQ(rig.host.banners.size(), 1);
    EXPECT_EQ(rig.host.banners[0], QStringLiteral("Agent 定时发送任务正在执行，请先停止该任务"));

    // Once cancelling, the row stays to show the progress, but its stop button is disabled because
    // the stop was already asked for.
    rig.host.series->state = QStringLiteral("cancelling");
    rig.dock->_sync_repeat_note(QStringLiteral("a"));
    EXPECT_FALSE(rig.series_stop->isEnabled());
    rig.host.series.reset();
    rig.dock->_sync_repeat_note(QStringLiteral("a"));
    EXPECT_TRUE(rig.series_row->isHidden());
}

struct IntervalCase {
    const char* typed;
    std::optional<int> reported;  // the last value in range typed; nullopt: none, 500 stays
};

// Gives each typed number a new session and a new field, so the starting value of 500 holds for
// each case.
class SendDockIntervals : public SendDockTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SendDockIntervals, OnlyWholeNumbersInRangeReachTheSession)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.repeat_ms = 500;
    rig.select(QStringLiteral("a"));
    // The panel is shown so that the field can take the focus before the keys are typed.
    rig.panel.show();
    parts.interval->setFocus();
    parts.interval->selectAll();
    QTest::keyClicks(parts.interval, QString::fromLatin1(GetParam().typed));
    parts.interval->clearFocus();
    // clearFocus sends no event if the field never got the focus, as in a window that is not
    // active. Sending one by hand makes the field tidy up its text either way.
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(parts.interval, &out);
    // Each keystroke that leaves a number in range reports it; one out of
    // range reports nothing, and leaving the field shows the last one again.
    const int last = GetParam().reported.value_or(500);
    EXPECT_EQ(a.repeat_ms, last);
    EXPECT_EQ(parts.interval->value(), last);
}

// A number grows digit by digit, and the last value in range stays. "2147483648" is one above the
// largest 32-bit int, so its last digit is not counted and 214748364 remains; ten nines leave
// nine. "9" is below the minimum of 10, and digits of another script are not taken as a number, so
// both keep 500.
INSTANTIATE_TEST_SUITE_P(Table, SendDockIntervals,
                         ::testing::Values(IntervalCase{"10", 10}, IntervalCase{"2147483647", 2147483647},
                                           IntervalCase{"9", std::nullopt},
                                           IntervalCase{"9999999999", 999999999},
                                           IntervalCase{"2147483648", 214748364},
                                           IntervalCase{"١٢٣", std::nullopt}));

// ---- Escape fold and target ----------------------------------------------------

TEST_F(SendDockTest, EscapesFoldTheLineEndingAndTheTargetTakesTheRoom)
{
    rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.panel.show();
    // Lets the layout run first; the widths read below would not be settled before that.
    QCoreApplication::processEvents();
    const int natural = append_natural_width(parts);
    EXPECT_EQ(parts.frame->width(), natural);
    const int target = parts.target_row->width();

    parts.escape->click();
    EXPECT_TRUE(rig.session(QStringLiteral("a")).escape);
    EXPECT_EQ(rig.host.editor_escape, true);
    EXPECT_FALSE(rig.dock->append_open());
    EXPECT_TRUE(parts.frame->isHidden());
    // The folded frame gives up its own width and also the gap beside it, and the target row gains
    // exactly the sum. A leftover gap would show here as a smaller width.
    EXPECT_EQ(parts.target_row->width(), target + natural + BLOCK_GAP);

    parts.escape->click();
    EXPECT_EQ(parts.frame->width(), natural);
    EXPECT_FALSE(parts.frame->isHidden());
    // Unfolding has to give back the same room, so that repeated clicks do not shift the row.
    EXPECT_EQ(parts.target_row->width(), target);
}

TEST(SendDockFold, FoldAnimatesThroughTheAppendWidth)
{
    test::MotionAndTheme motion{false};
    SendRig rig;
    rig.add(QStringLiteral("a"));
    rig.host.ws.selected_session_id = QStringLiteral("a");
    // The second argument is false, so the dock opens without its own animation and the fold is
    // the one movement under test.
    rig.dock->_load_send_panel(true, false);
    rig.panel.show();
    rig.host.parts.escape->click();
    EXPECT_EQ(rig.dock->append_anim()->state(), QAbstractAnimation::Running);
    // The frame is hidden at the end of the fold, after the width has run down to 0, so the wait
    // is for the hiding.
    QTRY_VERIFY_WITH_TIMEOUT(rig.host.parts.frame->isHidden(), 5000);
    EXPECT_EQ(rig.host.parts.frame->width(), 0);
}

struct StatusCase {
    const char* link;
    bool send_enabled;
    const char* key;
    bool send_on;
};

// Runs the target check once for each combination of link state and send permission.
class SendDockTargets : public SendDockTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SendDockTargets, TargetShowsTheStateOfTheSession)
{
    const StatusCase& c = GetParam();
    Session& a = rig.add(QStringLiteral("a"), QString::fromLatin1(c.link));
    a.send_enabled = c.send_enabled;
    rig.host.ws.selected_session_id = QStringLiteral("a");
    // Called directly, without loading the dock, so that a session that may not send can still be
    // checked as a target.
    rig.dock->_sync_send_target();
    const QString status = tr(QStringLiteral("en"), QString::fromLatin1(c.key));
    EXPECT_EQ(rig.dock->_target_status(a), status);
    EXPECT_EQ(parts.target_dot->toolTip(), status);
    EXPECT_EQ(parts.send->isEnabled(), c.send_on);
    EXPECT_EQ(parts.target_label->full_text(), QStringLiteral("Board a"));
    // The colour follows the link alone: a connected session that may not send keeps the connected
    // colour, and its tooltip tells the difference.
    const QColor expected = a.link_state == u"connected" ? tokens().connected
                            : a.link_state == u"failed"  ? tokens().fail
                                                         : tokens().muted;
    EXPECT_EQ(parts.target_dot->color(), expected);
    // Reads a pixel inside the drawn dot, so the colour is checked as painted and not just as
    // stored.
    EXPECT_EQ(test::snapshot(*parts.target_dot).pixelColor(5, 5).rgb(), expected.rgb());
}

// Send is enabled in one row alone: connected and allowed to send. "idle" and "opening" share a
// status text, while "failed" has its own.
INSTANTIATE_TEST_SUITE_P(Table, SendDockTargets,
                         ::testing::Values(StatusCase{"connected", true, "send_status_ok", true},
                                           StatusCase{"connected", false, "send_status_disabled", false},
                                           StatusCase{"failed", true, "send_status_fail", false},
                                           StatusCase{"idle", true, "send_status_down", false},
                                           StatusCase{"opening", true, "send_status_down", false}));

TEST_F(SendDockTest, NoTargetEmptiesTheRow)
{
    // No session was added, so the sync runs with nothing selected and must clear the label and
    // disable send, leaving no earlier target behind.
    rig.dock->_sync_send_target();
    EXPECT_EQ(parts.target_label->full_text(), QString());
    EXPECT_EQ(parts.target_dot->link_state(), QStringLiteral("disconnected"));
    EXPECT_FALSE(parts.send->isEnabled());
}

TEST_F(SendDockTest, NameDisplayPicksTheLabel)
{
    Session& a = rig.add(QStringLiteral("a"));
    rig.select(QStringLiteral("a"));
    rig.panel.show();
    // Gives the row its real geometry before the width and position checks below.
    QCoreApplication::processEvents();
    a.name_display = QStringLiteral("port");
    rig.dock->_sync_send_target();
    EXPECT_EQ(parts.target_label->full_text(), QStringLiteral("/dev/ttyVa"));
    a.name_display = QStringLiteral("hide");
    rig.dock->_sync_send_target();
    // A hidden name takes no width at all, so the dot moves to the left edge of the row, x = 0.
    EXPECT_EQ(parts.target_label->width(), 0);
    EXPECT_EQ(parts.target_dot->geometry(), QRect(0, 11, DOT, DOT));
}

TEST_F(SendDockTest, LanguageChangeRefillsTheLineEndingsKeepingTheChoice)
{
    Session& a = rig.add(QStringLiteral("a"));
    a.append = QStringLiteral("none");
    rig.select(QStringLiteral("a"));
    rig.host.language = QStringLiteral("zh");
    rig.dock->retranslate();
    // The list is refilled, not added to: still four entries after the language change.
    ASSERT_EQ(parts.append->count(), 4);
    // The choice is kept by its stored value, since the visible text differs between the
    // languages.
    EXPECT_EQ(parts.append->currentData().toString(), QStringLiteral("none"));
    EXPECT_EQ(parts.append->currentText(), QStringLiteral("不追加"));
    EXPECT_EQ(parts.send->label(), QStringLiteral("发送"));
    EXPECT_EQ(parts.interval->suffixText(), QStringLiteral(" 毫秒"));
    // Refilling a list can move its current entry for a moment. That must not be written to the
    // session as if a person had chosen it.
    EXPECT_EQ(a.append, QStringLiteral("none"));
}

}  // namespace
}  // namespace nv
