// The status strip: its text formats, what it shows of the selected session,
// how it shares its width, its languages and its theme colours.
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/widget_support.h"
#include "ui/widgets/labels.h"
#include "ui/window/status_strip.h"
#include "workspace/workspace_fixture.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// One row of the table below: a length in seconds and the exact text expected for it.
struct HmsCase {
    double seconds;
    const char* text;
};

TEST(StatusFormats, HmsCutsFractionsAndLetsHoursGrowPast99)
{
    // The rows sit on both sides of each carry: 59.999 stays at 00:00:59 because fractions are
    // cut, not rounded, and 60.0 moves to the next minute. Hours never wrap into days; 4442461 s
    // is 1234 * 3600 + 61, hence 1234:01:01.
    const HmsCase cases[] = {
        {0.0, "00:00:00"},        {0.999, "00:00:00"},      {59.999, "00:00:59"},
        {60.0, "00:01:00"},       {3599.9, "00:59:59"},     {3600.0, "01:00:00"},
        {3723.5, "01:02:03"},     {359999.99, "99:59:59"},  {360000.0, "100:00:00"},
        {4442461.0, "1234:01:01"},
    };
    for (const HmsCase& c : cases)
        EXPECT_EQ(_hms(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// The serial settings copied into a Session, the language code, and the text expected from the two
// together.
struct ParamsCase {
    std::int64_t baud;
    std::int64_t data_bits;
    const char* parity;
    double stop_bits;
    const char* flow;
    const char* lang;
    const char* text;
};

TEST(StatusFormats, ParamsGiveBaudFrameAndFlow)
{
    // The frame is data bits, the parity's initial and stop bits run together, so 7, even and 1.5
    // give 7E1.5, while a whole 1.0 is written as plain 1. Only the flow word depends on the
    // language: the Chinese forms of hardware and software also name the signals in brackets, the
    // English ones do not.
    const ParamsCase cases[] = {
        {115200, 8, "none", 1.0, "none", "en", "115200 8N1 None"},
        {9600, 7, "even", 1.5, "hardware", "en", "9600 7E1.5 Hardware"},
        {2000000, 5, "odd", 2.0, "software", "en", "2000000 5O2 Software"},
        {1200, 6, "mark", 1.0, "none", "en", "1200 6M1 None"},
        {57600, 8, "space", 2.0, "none", "en", "57600 8S2 None"},
        {115200, 8, "none", 1.0, "none", "zh", "115200 8N1 无"},
        {9600, 7, "even", 1.5, "hardware", "zh", "9600 7E1.5 硬件（RTS/CTS）"},
        {4800, 8, "odd", 1.0, "software", "zh", "4800 8O1 软件（XON/XOFF）"},
    };
    for (const ParamsCase& c : cases) {
        // A fresh Session for each row keeps one row's settings from leaking into the next.
        Session session;
        session.baud = c.baud;
        session.data_bits = c.data_bits;
        session.parity = QString::fromLatin1(c.parity);
        session.stop_bits = c.stop_bits;
        session.flow = QString::fromLatin1(c.flow);
        // The expected text holds Chinese characters, so it must be decoded as UTF-8; fromLatin1
        // would turn every byte into a character of its own.
        EXPECT_EQ(_params(session, QString::fromLatin1(c.lang)), QString::fromUtf8(c.text)) << c.text;
    }
}

struct TargetCase {
    const char* link_state;
    bool send_enabled;
    const char* text;
};

TEST(StatusFormats, TargetSentenceTellsWhetherASendWouldLeave)
{
    // A disabled send wins over the link state: connected and idle both give "sending disabled"
    // when send_enabled is false. With sending enabled, "opening" reads the same as "idle", since
    // nothing would leave yet. The name comes back with its tags untouched, so escaping is not
    // this function's work.
    const TargetCase cases[] = {
        {"connected", true, "Send target: <b>x</b> (connected)"},
        {"connected", false, "Send target: <b>x</b> (sending disabled)"},
        {"failed", true, "Send target: <b>x</b> (connection failed, nothing will be sent)"},
        {"idle", true, "Send target: <b>x</b> (disconnected, nothing will be sent)"},
        {"opening", true, "Send target: <b>x</b> (disconnected, nothing will be sent)"},
        {"idle", false, "Send target: <b>x</b> (sending disabled)"},
    };
    for (const TargetCase& c : cases) {
        Session session;
        session.name = u"<b>x</b>"_s;
        session.link_state = QString::fromLatin1(c.link_state);
        session.send_enabled = c.send_enabled;
        EXPECT_EQ(_target_sentence(session, u"en"_s), QString::fromLatin1(c.text)) << c.link_state;
    }
}

// A strip over a workspace whose clocks the test sets, at the foot of a
// window as in the main window, shown at a fixed width.
class StatusStripTest : public test::WorkspaceTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then font and theme, and only then is the window
        // shown, so the first layout already uses the final metrics.
        test::WorkspaceTest::SetUp();
        set_ui_font(choose_ui_font());
        test::apply_theme(u"dark"_s);
        auto* layout = new QVBoxLayout(&window);
        // Without margins the strip is exactly as wide as the window, which the width test
        // asserts.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(&strip);
        window.resize(900, 100);
        window.show();
        // A fatal failure here makes GoogleTest skip the test body, so no test measures a window
        // that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // The style sheet, UI font and active theme belong to the whole process and outlive the
        // fixture, so they are put back for the tests that follow.
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
    }

    // Walks a new session through selecting, opening and connecting. The duration counts from the
    // mark_connected call, so whatever a test adds to mono_s afterwards is the length shown.
    QString connected_session(const QString& name = u"Bench"_s)
    {
        const QString sid = add(name, u"COM3"_s);
        ws.select_session(sid);
        ws.mark_opening(sid);
        ws.mark_connected(sid);
        return sid;
    }
    void refresh(const QString& lang = u"en"_s)
    {
        strip.refresh(ws, lang);
        // Handles pending events, such as layout requests, so that widths read after this call are
        // settled.
        QCoreApplication::processEvents();
    }

    // The window must be declared before the strip. Members are destroyed in reverse order, so the
    // strip goes first and detaches from its parent; the other way round, the window would try to
    // delete a child that was not allocated with new.
    QWidget window;
    StatusStrip strip{&window};
};

TEST_F(StatusStripTest, ClockShowsTheWallTimeZeroPaddedOnEveryRefresh)
{
    // The last microsecond before 09:07:04 must still read 09:07:03, so fractions are cut. The
    // time is shown in its own offset of eight hours, not converted to UTC.
    wall = wall_time_from_fields({2026, 3, 5, 9, 7, 3, 999999}, 8 * 3600);
    refresh();
    EXPECT_EQ(strip.status_clock()->text(), u"2026-03-05 09:07:03"_s);
    wall = wall_time_from_fields({2026, 12, 31, 23, 59, 59, 0}, 0);
    refresh();
    EXPECT_EQ(strip.status_clock()->text(), u"2026-12-31 23:59:59"_s);
}

TEST_F(StatusStripTest, WithoutASessionShowsOnlyTheNoSessionTextAndTheClock)
{
    add(u"Bench"_s, u"COM3"_s);  // present, but not selected
    refresh();
    EXPECT_TRUE(strip.status_name()->isHidden());
    EXPECT_TRUE(strip.status_dot()->isHidden());
    EXPECT_EQ(strip.status_left()->text(), u"No port selected"_s);
    EXPECT_TRUE(strip.status_counts()->full_text().isEmpty());
    EXPECT_EQ(strip.toolTip(), u"No port selected"_s);
    EXPECT_FALSE(strip.status_clock()->text().isEmpty());
}

TEST_F(StatusStripTest, CountsBytesShownLinesDurationAndParams)
{
    const QString sid = connected_session();
    ws.windows.front().hide_empty = true;
    // The bytes are 4 + 2 + 4 + 7 = 17. With hide_empty set, the empty line and the one holding
    // just spaces are left out of the line count, leaving 2.
    ws.ingest(sid, "ok\r\n\r\n  \r\nready\r\n", 1.0);  // two blank lines: bytes, not lines
    ws.note_tx(sid, "AT\r\n", 2);
    mono_s += 3723.9;
    refresh();

    EXPECT_EQ(session(sid).rx_bytes, 17);
    EXPECT_EQ(strip.status_counts()->full_text(),
              u"RX 17 B  TX 4 B · 2 lines / 1 lines · 01:02:03 · 115200 8N1 None"_s);
    EXPECT_EQ(strip.status_left()->text(), u"COM3 · Connected"_s);
    EXPECT_EQ(strip.status_name()->full_text(), u"Bench"_s);
    EXPECT_EQ(strip.toolTip(),
              u"Bench · COM3 · 115200 8N1 None · Connected · RX 17 B  TX 4 B · 2 lines / 1 lines"
              u" · 01:02:03 · Send target: Bench (connected)"_s);
    EXPECT_EQ(strip.status_name()->toolTip(), u"Send target: Bench (connected)"_s);
}

TEST_F(StatusStripTest, LargeCountsAreWrittenWithoutDigitGrouping)
{
    const QString sid = connected_session();
    // The counters are set directly, which spares the test from ingesting a million bytes.
    session(sid).rx_bytes = 1234567;
    session(sid).tx_bytes = 10000;
    refresh();
    EXPECT_TRUE(strip.status_counts()->full_text().startsWith(u"RX 1234567 B  TX 10000 B · "_s))
        << strip.status_counts()->full_text().toStdString();
}

TEST_F(StatusStripTest, DurationIsADashUntilConnectedAndKeepsTheLastLengthAfter)
{
    const QString sid = add(u"Bench"_s, u"COM3"_s);
    ws.select_session(sid);
    refresh();
    // A session that has never connected has no length to show, which differs from a length of
    // zero.
    EXPECT_TRUE(strip.status_counts()->full_text().contains(u" · — · "_s));
    EXPECT_TRUE(strip.status_left()->text().endsWith(u"Disconnected"_s));

    ws.mark_opening(sid);
    ws.mark_connected(sid);
    mono_s += 5.5;
    refresh();
    EXPECT_TRUE(strip.status_counts()->full_text().contains(u" · 00:00:05 · "_s));
    mono_s += 1.0;
    refresh();
    EXPECT_TRUE(strip.status_counts()->full_text().contains(u" · 00:00:06 · "_s));

    // The length freezes at 6.5 s. If the clock kept running, the 500 s added next would show
    // 00:08:26.
    ws.mark_disconnected(sid);
    mono_s += 500.0;
    refresh();
    EXPECT_TRUE(strip.status_counts()->full_text().contains(u" · 00:00:06 · "_s))
        << strip.status_counts()->full_text().toStdString();

    ws.mark_opening(sid);
    ws.mark_failed(sid, u"busy"_s);
    refresh();
    EXPECT_TRUE(strip.status_left()->text().endsWith(u"Connection failed"_s));
}

TEST_F(StatusStripTest, RetranslatesOnTheNextRefresh)
{
    const QString sid = connected_session();
    ws.ingest(sid, "a\r\n", 1.0);
    mono_s += 61.0;
    refresh(u"zh"_s);
    EXPECT_EQ(strip.status_left()->text(), u"COM3 · 已连接"_s);
    EXPECT_EQ(strip.status_counts()->full_text(),
              u"接收 3 B  发送 0 B · 1 行 / 0 行 · 00:01:01 · 115200 8N1 无"_s);
    EXPECT_TRUE(strip.toolTip().endsWith(u" · 发送目标：Bench（已连接）"_s));

    refresh(u"en"_s);
    EXPECT_EQ(strip.status_left()->text(), u"COM3 · Connected"_s);
    EXPECT_EQ(strip.status_counts()->full_text(),
              u"RX 3 B  TX 0 B · 1 lines / 0 lines · 00:01:01 · 115200 8N1 None"_s);

    // Clears the selection while the session still exists, so the strip has to drop the texts it
    // showed before.
    ws.selected_session_id.reset();
    refresh(u"zh"_s);
    EXPECT_EQ(strip.status_left()->text(), u"未选择端口"_s);
}

TEST_F(StatusStripTest, TakesTheThemeColoursOnTheRefreshAfterAThemeChange)
{
    connected_session();
    // Going back to dark shows that colours are replaced on each change, not just the first time.
    for (const char* theme : {"dark", "light", "dark"}) {
        test::apply_theme(QString::fromLatin1(theme));
        refresh();
        const Tokens& t = tokens();
        const auto ink = [](QLabel* label) {
            // Style sheet colours reach the palette when the widget is polished, so reading it
            // earlier could give the old theme's colour.
            label->ensurePolished();
            return label->palette().color(QPalette::WindowText);
        };
        EXPECT_EQ(ink(strip.status_name()), t.fg) << theme;
        EXPECT_EQ(ink(strip.status_left()), t.status_fg) << theme;
        EXPECT_EQ(ink(strip.status_counts()), t.muted) << theme;
        EXPECT_TRUE(test::near_color(test::sample(strip, {450, 16}), t.canvas)) << theme;
    }
}

TEST_F(StatusStripTest, LongNameElidesBeforeTheCountsLoseTheirShare)
{
    const QFontMetrics metrics(chrome_font(12));
    // The width that the name and the counts divide between them: the strip less 56 (2 * 12 + 4 *
    // 8) and less the dot, left text and clock at their size hints. It is worked out anew on each
    // call because the strip's width changes, and it stops at 0 when the fixed parts need more
    // than there is.
    const auto room = [&] {
        const int fixed = strip.status_dot()->sizeHint().width() +
                          strip.status_left()->sizeHint().width() +
                          strip.status_clock()->sizeHint().width();
        return std::max(0, strip.width() - 2 * 12 - 4 * 8 - fixed);
    };

    const QString sid = connected_session(u"Bench"_s);
    refresh();
    // A name that fits gets its text width plus 8 and no more; the rest is left to the counts.
    EXPECT_EQ(strip.status_name()->width(), metrics.horizontalAdvance(u"Bench"_s) + 8);

    session(sid).name = QString(u"Long session name "_s).repeated(8);
    // Narrowing the window re-fits the name without a refresh.
    refresh();
    for (const int width : {900, 640, 520, 300}) {
        window.resize(width, 100);
        QCoreApplication::processEvents();
        ASSERT_EQ(strip.width(), width);
        // The counts are promised a third of the room, at most 120. A room of 600 gives them 120
        // and the name 480; a room of 300 gives 100 and 200.
        const int share = std::min(120, room() / 3);
        EXPECT_EQ(strip.status_name()->width(), std::max(0, room() - share)) << width;
        EXPECT_GE(strip.status_counts()->width(), share) << width;
        // At zero width there is no visible text whose ellipsis could be checked.
        if (strip.status_name()->width() > 0) {
            EXPECT_TRUE(strip.status_name()->text().endsWith(u"…"_s)) << width;
        }
    }
    // Eliding changes just the displayed text; the full name is kept, so widening can bring it
    // back.
    EXPECT_EQ(strip.status_name()->full_text(), session(sid).name);
}

TEST_F(StatusStripTest, OutsideNamesAndPortsShowLiterally)
{
    const QString sid = connected_session(test::MARKUP_NAME);
    session(sid).port = u"<i>tty</i>"_s;
    refresh();
    EXPECT_EQ(strip.status_name()->textFormat(), Qt::PlainText);
    EXPECT_EQ(strip.status_left()->textFormat(), Qt::PlainText);
    EXPECT_EQ(strip.status_left()->text(), u"<i>tty</i> · Connected"_s);
    // A Qt tooltip has no text format setting and guesses whether its string is rich text, so the
    // check compares what would be displayed rather than the raw string.
    EXPECT_EQ(test::shown_tooltip(strip.status_name()->toolTip()),
              u"Send target: "_s + test::MARKUP_NAME + u" (connected)"_s);
    EXPECT_TRUE(test::shown_tooltip(strip.toolTip()).startsWith(test::MARKUP_NAME + u" · <i>tty</i> · "_s));
}

TEST_F(StatusStripTest, Gallery)
{
    const QString sid = connected_session(u"Bench PSU"_s);
    session(sid).rx_bytes = 48213;
    session(sid).tx_bytes = 96;
    mono_s += 4000.0;
    for (const char* theme : test::GALLERY_THEMES) {
        for (const char* lang : test::GALLERY_LANGS) {
            // The theme is applied before the refresh because the strip takes up new colours when
            // it refreshes.
            test::apply_theme(QString::fromLatin1(theme));
            refresh(QString::fromLatin1(lang));
            EXPECT_FALSE(test::save_gallery(strip, u"status-strip"_s, QString::fromLatin1(theme),
                                            QString::fromLatin1(lang))
                             .isEmpty());
        }
    }
}

}  // namespace
}  // namespace nv
