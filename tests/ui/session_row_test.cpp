// The session rail row: how each link state looks, its texts in both
// languages, literal outside text, its layout, its fills and the signals a
// press, a double click and its buttons send.
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/sessions/session_row.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"
#include "workspace/types.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// The tests feed Session values to a SessionRow through sync_header and then check its texts,
// colours, geometry, painted pixels and the requests it emits. bench gives the base session, with
// the same id as the fixture's row. The fixture shows the row on a rail widget and collects the
// three request signals as text in heard; its sync also processes pending events, so that
// measurements see the updated row. Font, theme and motion settings are global, so TearDown resets
// them, and the gallery test, which has no fixture, does so itself.
Session bench(const QString& link_state = u"idle"_s)
{
    Session session;
    session.id = u"a1b2c3d4e5f6"_s;
    session.name = u"Bench"_s;
    session.color = QString(PALETTE[1]);
    session.port = u"COM3"_s;
    session.baud = 115200;
    session.link_state = link_state;
    return session;
}

class SessionRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_reduced(true);
        set_ui_font(choose_ui_font());
        test::apply_theme(u"dark"_s);
        // On the rail's surface, as in the window.
        rail.setObjectName(u"sessionRail"_s);
        // Makes the widget paint the background given by the style sheet, which the pixel checks
        // compare with the canvas colour.
        rail.setAttribute(Qt::WA_StyledBackground);
        rail.resize(300, SessionRow::HEIGHT);
        // The row is parented before the rail is shown, so it appears together with it. A child
        // added to a visible parent would need its own show call.
        row.setParent(&rail);
        row.resize(300, SessionRow::HEIGHT);
        rail.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
        // The three signals take the same argument, so their member pointers have one type and fit
        // in a single list.
        for (auto signal : {&SessionRow::select_requested, &SessionRow::connect_requested,
                            &SessionRow::edit_requested}) {
            const char* name = signal == &SessionRow::select_requested    ? "select"
                               : signal == &SessionRow::connect_requested ? "connect"
                                                                          : "edit";
            // Adds an entry such as "select a1b2c3d4e5f6". One list for all signals keeps their
            // order, which separate counters would lose. name is captured by value because the
            // loop variable is gone when the signal fires.
            QObject::connect(&row, signal, &row, [this, name](const QString& sid) {
                heard << QString::fromLatin1(name) + u' ' + sid;
            });
        }
    }
    void TearDown() override
    {
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
        set_reduced(false);
    }
    void sync(const Session& session, const QString& lang = u"en"_s)
    {
        row.sync_header(session, lang, false);
        QCoreApplication::processEvents();
    }
    static QColor ink(QWidget* label)
    {
        // Style sheet colours reach the palette when the widget is polished; reading earlier could
        // return the old ones.
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText);
    }

    // Declared before row, so row is destroyed first and leaves the rail's child list. In the
    // opposite order the rail would delete a member it does not own.
    QWidget rail;
    SessionRow row{u"a1b2c3d4e5f6"_s, u"en"_s};
    QStringList heard;
};

struct StateCase {
    const char* link_state;
    const char* state_en;
    const char* state_zh;
    // A pointer to the member and not a colour, so one table serves both themes: it is resolved
    // against the active tokens at the time of the check.
    QColor Tokens::*dot;
    const char* button_en;
    const char* button_zh;
    const char* role;
};

TEST_F(SessionRowTest, EachLinkStateShowsItsWordDotAndButton)
{
    // "opening" shares its word and dot with "idle", but its button already reads Disconnect.
    // Among these states only "connected" has the primary button.
    const StateCase cases[] = {
        {"idle", "Disconnected", "未连接", &Tokens::muted, "Connect", "连接", "normal"},
        {"opening", "Disconnected", "未连接", &Tokens::muted, "Disconnect", "断开", "normal"},
        {"connected", "Connected", "已连接", &Tokens::connected, "Disconnect", "断开", "primary"},
        {"failed", "Connection failed", "连接失败", &Tokens::fail, "Connect", "连接", "normal"},
    };
    for (const char* theme : {"dark", "light"}) {
        test::apply_theme(QString::fromLatin1(theme));
        for (const StateCase& c : cases) {
            const Session session = bench(QString::fromLatin1(c.link_state));
            sync(session, u"en"_s);
            EXPECT_EQ(row.state_label()->text(), QString::fromLatin1(c.state_en)) << c.link_state;
            EXPECT_EQ(row.connect_btn()->label(), QString::fromLatin1(c.button_en)) << c.link_state;
            EXPECT_EQ(row.connect_btn()->role(), QString::fromLatin1(c.role)) << c.link_state;
            EXPECT_EQ(row.dot()->color(), tokens().*c.dot) << theme << " " << c.link_state;
            EXPECT_EQ(ink(row.state_label()), tokens().fg) << theme;
            // The minimum is the width of the word in its font plus 2 pixels, so the layout cannot
            // squeeze the state text and it changes with the word.
            EXPECT_EQ(row.state_label()->minimumWidth(),
                      QFontMetrics(chrome_font(12)).horizontalAdvance(row.state_label()->text()) + 2);
            // The same row goes straight from English to Chinese, so sync_header itself must apply
            // the language.
            sync(session, u"zh"_s);
            // The Chinese literals are UTF-8; fromLatin1 would turn each byte into a character of
            // its own.
            EXPECT_EQ(row.state_label()->text(), QString::fromUtf8(c.state_zh)) << c.link_state;
            EXPECT_EQ(row.connect_btn()->label(), QString::fromUtf8(c.button_zh)) << c.link_state;
        }
    }
}

TEST_F(SessionRowTest, NameInItsRaisedColourAndMetaInMutedFollowTheTheme)
{
    for (const char* theme : {"dark", "light"}) {
        test::apply_theme(QString::fromLatin1(theme));
        sync(bench());
        // The expected colour is derived from the stored colour and the theme's canvas, so it is
        // computed anew for each theme.
        EXPECT_EQ(ink(row.name_label()), QColor(display_name_color(QString(PALETTE[1]), tokens().canvas)))
            << theme;
        EXPECT_EQ(ink(row.meta_label()), tokens().muted) << theme;
    }
    EXPECT_EQ(row.meta_label()->full_text(), u"COM3 · 115200"_s);
    EXPECT_EQ(row.name_label()->font().pixelSize(), 13);
    EXPECT_EQ(row.name_label()->font().weight(), QFont::Medium);
}

TEST_F(SessionRowTest, FailureReasonIsTheStateTooltipUntilALaterOpening)
{
    Session session = bench(u"failed"_s);
    // Qt shows tooltip text that looks like markup as rich text, so the reason contains a tag to
    // prove that it appears literally.
    session.fail_reason = u"Access is denied. <img src=/etc/passwd>"_s;
    sync(session);
    EXPECT_EQ(test::shown_tooltip(row.state_label()->toolTip()), session.fail_reason);
    session.link_state = u"connected"_s;
    // The reason is removed from the session here; the row has to drop the old tooltip at the next
    // sync.
    session.fail_reason.clear();
    sync(session);
    EXPECT_TRUE(row.state_label()->toolTip().isEmpty());
}

TEST_F(SessionRowTest, OutsideNamesAndPortsShowLiterallyAndLongOnesElide)
{
    Session session = bench();
    session.name = test::MARKUP_NAME;
    // The port already contains an escaped ampersand, which must be shown as typed and not turned
    // into a plain one.
    session.port = u"/dev/<b>ttyUSB0</b>&amp;"_s;
    sync(session);
    EXPECT_EQ(row.name_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row.meta_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(test::shown_tooltip(row.name_label()->toolTip()), test::MARKUP_NAME);
    EXPECT_EQ(test::shown_tooltip(row.meta_label()->toolTip()), session.port + u" · 115200"_s);

    // 138 characters cannot fit in a row 300 pixels wide that also holds two buttons.
    session.name = QString(u"Very long session name "_s).repeated(6);
    session.port = u"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"_s;
    sync(session);
    for (ElideLabel* label : {row.name_label(), row.meta_label()}) {
        EXPECT_TRUE(label->text().endsWith(u"…"_s)) << label->text().toStdString();
        // An ellipsis alone is not enough: the shortened text must also fit the width the label
        // really got.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        EXPECT_EQ(test::shown_tooltip(label->toolTip()), label->full_text());
    }
}

TEST_F(SessionRowTest, LayoutIs44HighWithTheButtonsAtTheRightBeforeTheScrollBar)
{
    sync(bench());
    EXPECT_EQ(row.height(), 44);
    EXPECT_EQ(row.header()->geometry(), row.rect());
    const QRect connect = row.connect_btn()->geometry();
    const QRect edit = row.edit_btn()->geometry();
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1. In the 300 pixel
    // row the button ends at 283, which leaves pixels 284 to 299, a margin of 16.
    EXPECT_EQ(connect.right(), row.width() - 16 - 1);
    EXPECT_EQ(edit.size(), QSize(32, 32));
    // Adding 1 gives the first pixel after the edit button; a gap of 8 follows before the connect
    // button starts.
    EXPECT_EQ(edit.right() + 1 + 8, connect.left());
    EXPECT_EQ(edit.top(), (44 - 32) / 2);
    EXPECT_EQ(row.connect_btn()->width(),
              32 + QFontMetrics(chrome_font(14)).horizontalAdvance(u"Connect"_s));
    EXPECT_EQ(row.name_label()->x(), 8);
    // The name fills the space from its left margin of 8 up to a gap of 8 before the edit button.
    EXPECT_EQ(row.name_label()->width(), edit.left() - 8 - 8);
    const QRect state = row.state_label()->geometry();
    EXPECT_EQ(state.right(), edit.left() - 8 - 1);
    EXPECT_EQ(row.dot()->geometry().right() + 1 + 4, state.left());
    EXPECT_EQ(row.meta_label()->geometry().right() + 1 + 4, row.dot()->x());
}

TEST_F(SessionRowTest, EditButtonIsAnIconTitledEditInEitherLanguage)
{
    EXPECT_EQ(row.edit_btn()->icon_name(), u"pencil"_s);
    // The button shows only its icon, so the tooltip is where its title can be read.
    EXPECT_EQ(row.edit_btn()->text(), QString());
    EXPECT_EQ(row.edit_btn()->toolTip(), u"Edit"_s);
    // No session is synced in between, so retranslate must update the tooltip by itself.
    row.retranslate(u"zh"_s);
    EXPECT_EQ(row.edit_btn()->toolTip(), u"编辑"_s);
    EXPECT_EQ(row.lang(), u"zh"_s);
}

TEST_F(SessionRowTest, PressesDoubleClicksAndButtonsSendTheirRequestsWithTheId)
{
    sync(bench());
    const QString id = row.sid();
    // The click lands on the label, and the row must still receive it.
    QTest::mouseClick(row.name_label(), Qt::LeftButton);
    EXPECT_EQ(heard, QStringList{u"select "_s + id});

    heard.clear();
    QTest::mousePress(&row, Qt::LeftButton, {}, {60, 30});
    QTest::mouseRelease(&row, Qt::LeftButton, {}, {60, 30});
    // Qt delivers a double click as press, release and then this event in place of a second press.
    // One select and one edit are expected, with no second select.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(60, 30), row.mapToGlobal(QPointF(60, 30)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&row, &second);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(heard, (QStringList{u"select "_s + id, u"edit "_s + id}));

    heard.clear();
    QTest::mouseClick(row.edit_btn(), Qt::LeftButton);
    EXPECT_EQ(heard, QStringList{u"edit "_s + id});

    heard.clear();
    QTest::mouseClick(row.connect_btn(), Qt::LeftButton);
    // The connect button selects the session first and then asks to connect; the edit button sends
    // its request without selecting.
    EXPECT_EQ(heard, (QStringList{u"select "_s + id, u"connect "_s + id}));
}

TEST_F(SessionRowTest, SelectedFillAndBarWinOverHoverAndTheBottomLineStays)
{
    sync(bench());
    const QPoint inside(40, 6);
    test::hover(row, false);  // the platform's pointer may rest over the new window
    EXPECT_FALSE(row.hovered());
    EXPECT_TRUE(test::near_color(test::sample(rail, inside), tokens().canvas));
    test::hover(row, true);
    EXPECT_TRUE(row.hovered());
    EXPECT_TRUE(test::near_color(test::sample(rail, inside), tokens().hover));
    row.set_selected(true);
    for (const bool hovered : {true, false}) {
        test::hover(row, hovered);
        EXPECT_TRUE(test::near_color(test::sample(rail, inside), tokens().selected)) << hovered;
        // Columns 1 and 2 have the bar's colour and column 3 is back to the fill, so the bar ends
        // at column 2.
        EXPECT_TRUE(test::near_color(test::sample(rail, {1, 20}), tokens().primary)) << hovered;
        EXPECT_TRUE(test::near_color(test::sample(rail, {2, 42}), tokens().primary)) << hovered;
        EXPECT_TRUE(test::near_color(test::sample(rail, {3, 20}), tokens().selected)) << hovered;
        // Row 43 is the last of the 44. The line colour there at column 1 shows that the bottom
        // line runs across the bar, which still reaches row 42.
        EXPECT_TRUE(test::near_color(test::sample(rail, {1, 43}), tokens().line)) << hovered;
    }
    row.set_selected(false);
    // The last pass of the loop left the row without hover, so the plain canvas is expected and
    // not the hover fill.
    EXPECT_TRUE(test::near_color(test::sample(rail, inside), tokens().canvas));
    EXPECT_TRUE(test::near_color(test::sample(rail, {40, 43}), tokens().line));
}

TEST(SessionRowGallery, RailOfRowsInBothThemesAndLanguages)
{
    set_reduced(true);
    set_ui_font(choose_ui_font());
    struct Shown {
        const char* state;
        const char* name;
        // An index into PALETTE.
        int color;
        const char* port;
    };
    const Shown shown[] = {
        {"connected", "Bench PSU", 0, "COM3"},
        {"opening", "Motor controller", 2, "/dev/ttyUSB0"},
        {"idle", "<b>x</b> & <img src=/etc/passwd>", 4, "COM12"},
        {"failed", "A session with a name far too long for the rail", 3, "/dev/ttyACM0"},
    };
    for (const char* theme : test::GALLERY_THEMES) {
        for (const char* lang : test::GALLERY_LANGS) {
            test::apply_theme(QString::fromLatin1(theme));
            QWidget rail;
            rail.setObjectName(u"sessionRail"_s);
            rail.setAttribute(Qt::WA_StyledBackground);
            auto* layout = new QVBoxLayout(&rail);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            std::vector<SessionRow*> rows;
            for (const Shown& s : shown) {
                // All four rows share the id from bench, which does no harm here because no
                // signals are checked.
                Session session = bench(QString::fromLatin1(s.state));
                session.name = QString::fromUtf8(s.name);
                session.color = QString(PALETTE[s.color]);
                session.port = QString::fromLatin1(s.port);
                // The rail is the parent and deletes the rows when it goes out of scope at the end
                // of each pass; the vector only points to them.
                auto* row = new SessionRow(session.id, QString::fromLatin1(lang), &rail);
                row->sync_header(session, QString::fromLatin1(lang), false);
                layout->addWidget(row);
                rows.push_back(row);
            }
            rows[0]->set_selected(true);
            // The rail's default width; English adds room for its longer words.
            rail.resize(lang == std::string_view("en") ? 260 + 112 : 260, 4 * SessionRow::HEIGHT);
            rail.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&rail));
            // Hovers a row other than the selected one, so both fills appear in one picture.
            test::hover(*rows[2], true);
            // Takes away the focus a control may have received when the window appeared, so no
            // focus mark ends up in the picture.
            if (QWidget* focused = rail.focusWidget())
                focused->clearFocus();
            QCoreApplication::processEvents();
            EXPECT_FALSE(test::save_gallery(rail, u"session-rows"_s, QString::fromLatin1(theme),
                                            QString::fromLatin1(lang))
                             .isEmpty());
        }
    }
    qApp->setStyleSheet({});
    set_ui_font({});
    set_active(u"dark");
    set_reduced(false);
}

}  // namespace
}  // namespace nv
