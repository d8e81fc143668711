// The About dialog: its size on a screen, the rail and wordmark geometry, its
// texts in both languages, the fitted height, the link-like controls, the
// scrim and fade protocol and the header drag.
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/frame/window_frame.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/window/about_dialog.h"

#include <QDesktopServices>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// The main window as the dialog sees it: its language and its scrim.
class FakeWindow : public QWidget, public ScrimHost, public TitleBarHost {
public:
    explicit FakeWindow(QString lang) : lang_(std::move(lang)) {}
    void show_scrim() override { ++shown; }
    void hide_scrim() override { ++hidden; }
    WindowTitleBar* title_bar() const override { return nullptr; }
    QString lang() const override { return lang_; }

    // Counters rather than flags, so a test can tell one call from two.
    int shown = 0;
    int hidden = 0;

private:
    QString lang_;
};

// Catches the addresses the dialog opens instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handler applies to the whole process and is looked up by name, which is why open() has
    // to be a slot. The destructor takes it off again, so it lasts no longer than the test that
    // made it.
    UrlCatcher() { QDesktopServices::setUrlHandler(u"https"_s, this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(u"https"_s); }
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url.toString(); }
};

TEST(AboutGeometry, SizeKeepsClearOfTheScreenEdges)
{
    // The screen gives up 32 px in each direction: 700 - 32 = 668 and 500 - 32 = 468. The result
    // is capped at 800 by 580, first reached at 832 by 612, and never falls below 1 px. Without a
    // screen the full size is used.
    EXPECT_EQ(about_size(QRect(0, 0, 700, 500)), QSize(668, 468));
    EXPECT_EQ(about_size(QRect(0, 0, 1600, 1000)), QSize(800, 580));
    EXPECT_EQ(about_size(QRect(0, 0, 832, 612)), QSize(800, 580));
    EXPECT_EQ(about_size(QRect(0, 0, 20, 10)), QSize(1, 1));
    EXPECT_EQ(about_size(std::nullopt), QSize(800, 580));

    struct Fit {
        int available;
        int required;
        int height;
    };
    // The height starts from the smaller of 580 and the available height less 32, and grows to the
    // required height up to that same limit. With 1000 available, 400 gives 580, 700 gives 700 and
    // 2000 stops at 968.
    const Fit fits[] = {{500, 900, 468}, {500, 300, 468}, {1000, 400, 580},
                        {1000, 580, 580}, {1000, 700, 700}, {1000, 2000, 968}};
    for (const Fit& f : fits)
        EXPECT_EQ(fitted_height(f.available, f.required), f.height) << f.available << " " << f.required;
}

TEST(AboutGeometry, RailWidensForLongTabTextsUpTo220)
{
    // The width is the text plus 44, held between 168 and 220: 124 + 44 = 168 is the last text at
    // the lower limit and 176 + 44 = 220 the first at the upper.
    const std::pair<int, int> cases[] = {{0, 168}, {124, 168}, {125, 169}, {150, 194}, {176, 220}, {400, 220}};
    for (const auto& [text, width] : cases)
        EXPECT_EQ(rail_width(text), width) << text;
}

TEST(AboutGeometry, WordmarkHalvesScaleWithTheLockupWidth)
{
    struct Case {
        int width;
        WordmarkLayout layout;
    };
    // At full size the parts need 50 + 78 + 6 + 81 = 215 px, so wider lockups gain nothing. Below
    // that everything shrinks with the height: at 14 of 24 px the halves are 45.5 and 47.25,
    // rounded to 46 and 47. Each drawn case stays centred on y 22, as 10 + 12, 15 + 7 and 18 + 4.
    const Case cases[] = {
        {240, {24, 78, 81, 50, 134, 10}},
        {215, {24, 78, 81, 50, 134, 10}},
        {150, {14, 46, 47, 50, 100, 15}},  // 45.5 rounds to even
        {105, {8, 26, 27, 50, 78, 18}},
        {104, {}},  // 7 px high: too small to draw
        {20, {}},
    };
    for (const Case& c : cases) {
        // Members are compared one by one, so a failure shows which of them is off.
        const WordmarkLayout got = wordmark_layout(c.width);
        EXPECT_EQ(got.height, c.layout.height) << c.width;
        EXPECT_EQ(got.first_width, c.layout.first_width) << c.width;
        EXPECT_EQ(got.second_width, c.layout.second_width) << c.width;
        EXPECT_EQ(got.first_x, c.layout.first_x) << c.width;
        EXPECT_EQ(got.second_x, c.layout.second_x) << c.width;
        EXPECT_EQ(got.y, c.layout.y) << c.width;
    }
}

class AboutDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reduced motion makes showing and closing immediate, which the tests rely on when they
        // check visibility right after a click. The fade test turns it off for itself.
        set_reduced(true);
        set_ui_font(choose_ui_font());
        test::apply_theme(u"dark"_s);
    }
    // Style sheet, font, theme and motion setting belong to the whole process, so they are put
    // back here; some tests end in the light theme or with motion on.
    void TearDown() override
    {
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
        set_reduced(false);
    }
    // Returns the outcome instead of asserting, because a fatal gtest assertion needs a void
    // function and would leave only the helper, not the calling test.
    static bool open(AboutDialog& dialog)
    {
        dialog.show();
        return QTest::qWaitForWindowExposed(&dialog);
    }
    static int available_height(const AboutDialog& dialog)
    {
        // Read from the dialog's own screen, so the expected limits follow whatever display the
        // tests run on.
        return dialog.screen()->availableGeometry().height();
    }
};

TEST_F(AboutDialogTest, TakesTheParentsLanguageWhenItIsOneOfBoth)
{
    const std::pair<const char*, const char*> cases[] = {{"en", "en"}, {"zh", "zh"}, {"fr", "zh"}, {"", "zh"}};
    for (const auto& [given, taken] : cases) {
        FakeWindow window{QString::fromLatin1(given)};
        AboutDialog dialog(&window);
        EXPECT_EQ(dialog.lang(), QString::fromLatin1(taken)) << given;
    }
    // With no parent there is no language to take over, and the same fallback applies.
    AboutDialog orphan;
    EXPECT_EQ(orphan.lang(), u"zh"_s);
}

TEST_F(AboutDialogTest, DetailsAndNotesInBothLanguages)
{
    FakeWindow window{u"en"_s};
    AboutDialog dialog(&window);
    EXPECT_EQ(dialog.page_key(), u"about"_s);
    EXPECT_EQ(dialog.header()->title(), u"About"_s);
    EXPECT_EQ(dialog.windowTitle(), u"About"_s);
    EXPECT_EQ(dialog.header()->close_btn()->toolTip(), u"Close"_s);
    EXPECT_EQ(dialog.tab_label(u"about"_s), u"Details"_s);
    EXPECT_EQ(dialog.tab_label(u"notes"_s), u"Release notes"_s);
    EXPECT_EQ(dialog.brand_lockup()->toolTip(), u"Open the Norvane website\n"_s + PRODUCT_SITE_URL);
    EXPECT_EQ(dialog.brand_lockup()->accessibleName(), u"Open the Norvane website"_s);

    // Captions and values alternate in reading order, but the two links add only their captions;
    // their addresses are checked on the links themselves. Name and version are written out here,
    // so a new version number has to be changed in this test too.
    const QString en_details = QStringList{
        u"Name"_s, u"Norvane"_s, u"Version"_s, u"v1.0.0"_s, u"Dependencies"_s,
        product_fact(u"dependencies"_s), u"Author"_s, product_fact(u"author"_s), u"License"_s,
        product_fact(u"license"_s), u"Description"_s, tr(u"en"_s, u"about_blurb"_s), u"GitHub"_s,
        u"Website"_s}.join(u'\n');
    EXPECT_EQ(dialog.visible_text(), en_details);
    EXPECT_EQ(dialog.link(u"about_github"_s)->url(), product_fact(u"github"_s));
    EXPECT_EQ(dialog.link(u"about_github"_s)->toolTip(), product_fact(u"github"_s));
    EXPECT_EQ(dialog.link(u"about_website"_s)->url(), product_fact(u"website"_s));
    EXPECT_EQ(dialog.link(u"about_github"_s)->icon_name(), u"github"_s);
    EXPECT_EQ(dialog.link(u"about_website"_s)->icon_name(), u"globe"_s);

    dialog.select(u"notes"_s);
    // The bullet mark is a widget of its own beside the note's body, so it comes out as a separate
    // line.
    EXPECT_EQ(dialog.visible_text(), u"v1.0.0 release notes\n·\nInitial public release."_s);

    dialog.retranslate(u"zh"_s);
    EXPECT_EQ(dialog.page_key(), u"notes"_s);  // the page survives a language change
    EXPECT_TRUE(dialog.notes_tab()->isChecked());
    EXPECT_EQ(dialog.visible_text(), u"v1.0.0 更新说明\n·\n首个公开版本。"_s);
    dialog.select(u"about"_s);
    EXPECT_TRUE(dialog.visible_text().startsWith(u"名称\nNorvane\n版本\nv1.0.0\n依赖\n"_s));
    EXPECT_TRUE(dialog.visible_text().endsWith(u"\nGitHub\n个人网站"_s));
    EXPECT_EQ(dialog.header()->title(), u"关于"_s);
    EXPECT_EQ(dialog.header()->close_btn()->toolTip(), u"关闭"_s);

    // Neither an unknown language nor an unknown page key may leave the dialog without texts or a
    // page: it ends in zh and on the details, with the stack agreeing with the key.
    dialog.retranslate(u"de"_s);
    EXPECT_EQ(dialog.lang(), u"zh"_s);
    dialog.select(u"elsewhere"_s);
    EXPECT_EQ(dialog.page_key(), u"about"_s);
    EXPECT_EQ(dialog.stack()->currentWidget(), dialog.about_page());
}

TEST_F(AboutDialogTest, TabsSwitchPagesAndCheckExclusively)
{
    AboutDialog dialog;
    ASSERT_TRUE(open(dialog));
    // Clicks go through the tab buttons, where other tests call select() directly. The page key,
    // the visible page and the checked tab have to change together on this path as well.
    QTest::mouseClick(dialog.notes_tab(), Qt::LeftButton);
    EXPECT_EQ(dialog.page_key(), u"notes"_s);
    EXPECT_EQ(dialog.stack()->currentWidget(), dialog.notes_page());
    EXPECT_FALSE(dialog.about_tab()->isChecked());
    QTest::mouseClick(dialog.about_tab(), Qt::LeftButton);
    EXPECT_EQ(dialog.page_key(), u"about"_s);
    EXPECT_FALSE(dialog.notes_tab()->isChecked());
}

TEST_F(AboutDialogTest, RailFitsTheWiderTabTextInEitherLanguage)
{
    // The expected width is only right if this is the font the tabs are drawn with.
    const QFontMetrics metrics(chrome_font(14, QFont::DemiBold));
    for (const char* lang : {"en", "zh"}) {
        FakeWindow window{QString::fromLatin1(lang)};
        AboutDialog dialog(&window);
        ASSERT_TRUE(open(dialog));
        const int widest = std::max(metrics.horizontalAdvance(dialog.tab_label(u"about"_s)),
                                    metrics.horizontalAdvance(dialog.tab_label(u"notes"_s)));
        // The same rule as rail_width(), worked out from the real text in the current font.
        EXPECT_EQ(dialog.rail()->width(), std::clamp(widest + 44, 168, 220)) << lang;
        EXPECT_TRUE(rail_text_fits(dialog)) << lang;
        // The content begins one px right of the rail and below the 48 px header.
        EXPECT_EQ(content_origin(dialog), QPoint(dialog.rail()->width() + 1, 48)) << lang;

        // Three repeats make a text far wider than the 176 px that the widest rail can hold, so
        // the width stops at 220 and the text no longer fits.
        dialog.notes_tab()->setText(QString(u"Release notes and more "_s).repeated(3));
        dialog.fit_rail();
        // Lets pending layout work finish before the widths are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog.rail()->width(), 220);
        EXPECT_FALSE(rail_text_fits(dialog));
    }
}

TEST_F(AboutDialogTest, LayoutFollowsTheHeaderPagesAndGrid)
{
    AboutDialog dialog;
    ASSERT_TRUE(open(dialog));
    EXPECT_EQ(dialog.width(), 800);
    EXPECT_EQ(dialog.header()->geometry(), QRect(0, 0, 800, 48));
    // The button keeps 8 px to the right edge and above and below: 8 + 32 + 8 fills the 48 px
    // header.
    EXPECT_EQ(dialog.header()->close_btn()->geometry(), QRect(800 - 8 - 32, 8, 32, 32));
    EXPECT_EQ(dialog.edge()->geometry(), dialog.rect());

    QWidget* page = dialog.about_page();
    // The widgets may sit at different depths, so their positions are brought into page
    // coordinates before they are compared.
    const auto in_page = [page](QWidget* w) { return QRect(w->mapTo(page, QPoint()), w->size()); };
    const QRect name_caption = in_page(dialog.caption(u"about_name"_s));
    EXPECT_EQ(name_caption.topLeft(), QPoint(24, 20));
    // QRect::bottom() is the last row inside the rectangle, so the next free row is one more; the
    // gap of 5 px starts there.
    EXPECT_EQ(in_page(dialog.value(u"about_name"_s)).top(), name_caption.bottom() + 1 + 5);
    const QRect version_caption = in_page(dialog.caption(u"about_version"_s));
    EXPECT_EQ(version_caption.top(), 20);
    // Two equal columns share what the 24 px margins and the 22 px gap leave. A page of 631 px
    // gives (631 - 48 - 22) / 2 = 280 with one px over, which is why the right column is checked
    // to within 1 px.
    const int column = (page->width() - 2 * 24 - 22) / 2;
    EXPECT_NEAR(version_caption.left(), 24 + column + 22, 1);
    EXPECT_NEAR(in_page(dialog.brand_lockup()).left(), 24 + column + 22, 1);
    EXPECT_EQ(dialog.brand_lockup()->size(), QSize(240, 44));
    const QRect github = in_page(dialog.link(u"about_github"_s));
    EXPECT_EQ(github.left(), 24);
    EXPECT_EQ(github.size(),
              QSize(32 + QFontMetrics(chrome_font(14, QFont::DemiBold)).horizontalAdvance(u"GitHub"_s), 32));
    EXPECT_EQ(github.top(), in_page(dialog.value(u"about_dependencies"_s)).bottom() + 1 + 16);
    // QRect::right() is the last column inside, hence the extra 1. The description spans both
    // columns up to the margin.
    EXPECT_EQ(in_page(dialog.description()).right(), page->width() - 24 - 1);

    dialog.select(u"notes"_s);
    QCoreApplication::processEvents();
    const BulletLine* line = dialog.note_lines().front();
    // The space after the dot is measured with it, so the body starts where text would follow the
    // mark on the same line.
    const int mark = QFontMetrics(chrome_font(14)).horizontalAdvance(u"· "_s);
    EXPECT_EQ(line->mark()->size(), QSize(mark, AboutDialog::body_line_box()));
    EXPECT_EQ(line->body()->x(), mark);
    EXPECT_EQ(line->mapTo(dialog.notes_page(), QPoint()).x(), 24);
}

TEST_F(AboutDialogTest, HeightGrowsForALongDescriptionUpToTheScreen)
{
    AboutDialog dialog;
    ASSERT_TRUE(open(dialog));
    EXPECT_EQ(dialog.height(), 580);  // the shipped description needs less

    dialog.description()->set_plain(QString(u"A description that needs room. "_s).repeated(60));
    // The test asks for the new height itself, then lets the layout settle before positions are
    // read.
    dialog.fit_details_height();
    QCoreApplication::processEvents();
    EXPECT_GT(dialog.height(), 580);
    // How far sixty sentences wrap depends on the font, so only the bounds are checked here, and
    // the exact fit by the margin below.
    EXPECT_LE(dialog.height(), available_height(dialog) - 32);
    const QRect description(dialog.description()->mapTo(&dialog, QPoint()), dialog.description()->size());
    // The dialog ends 20 px under the description, so the growth is neither short nor wasteful.
    EXPECT_EQ(description.bottom() + 1 + 20, dialog.height());

    dialog.description()->set_plain(QString(u"Far too long a description. "_s).repeated(800));
    dialog.select(u"notes"_s);  // the details decide even while the notes show
    dialog.fit_details_height();
    // Eight hundred repeats need more than the screen has, so the height lands exactly on the
    // limit while the width stays put.
    EXPECT_EQ(dialog.height(), available_height(dialog) - 32);
    EXPECT_EQ(dialog.width(), 800);
}

TEST_F(AboutDialogTest, WrappingValuesFitOneBodyLineOrTheirWrappedText)
{
    AboutDialog dialog;
    const int line = AboutDialog::body_line_box();
    const QFontMetrics metrics(chrome_font(14));
    // A font's leading may be negative, which makes the line spacing smaller than the glyph
    // height, so the larger of the two is taken.
    EXPECT_EQ(line, std::max(metrics.lineSpacing(), metrics.height()));

    WrapLabel label(14, QFont::Normal, nullptr);
    // The width has to be set first, since wrapping is worked out against it. A height of 10 is
    // too small on purpose: set_text() must raise it.
    label.resize(300, 10);
    label.set_text(u"MIT"_s);
    EXPECT_EQ(label.height(), line);
    const QString long_text = QString(u"several words that wrap "_s).repeated(8);
    label.set_text(long_text);
    const int wrapped =
        label.fontMetrics().boundingRect(QRect(0, 0, 300, 4000), Qt::TextWordWrap, long_text).height();
    // Makes sure the text really wraps, or the next check could pass with a single line.
    ASSERT_GT(wrapped, line + 2);
    EXPECT_EQ(label.height(), wrapped);

    WrapLabel narrow(14, QFont::Normal, nullptr);
    // Starts with no minimum at all, so the one-line minimum found below must come from
    // set_text(). It stays at one line even though this text needs many at 30 px.
    narrow.setMinimumHeight(0);
    narrow.resize(30, 5);
    narrow.set_text(long_text);
    EXPECT_EQ(narrow.minimumHeight(), line);
}

TEST_F(AboutDialogTest, AnEmDashValueIsDrawnAsA2PxBar)
{
    for (const char* theme : {"dark", "light"}) {
        test::apply_theme(QString::fromLatin1(theme));
        QWidget host;
        // The style sheet below selects by this name; with another one the background would not
        // apply.
        host.setObjectName(u"aboutPage"_s);
        host.setStyleSheet(u"QWidget#aboutPage { background: %1; }"_s.arg(hex(tokens().canvas)));
        // Makes a plain QWidget paint its style sheet background, which the canvas samples below
        // depend on.
        host.setAttribute(Qt::WA_StyledBackground);
        auto* label = new WrapLabel(14, QFont::Normal, &host);
        label->setStyleSheet(u"color: %1;"_s.arg(hex(tokens().fg)));
        host.resize(200, 40);
        label->setGeometry(0, 0, 200, 20);
        label->set_text(u"—"_s);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QFontMetrics metrics = label->fontMetrics();
        // The tight rectangle is measured from the baseline with y growing downwards, so its top
        // is negative. An ascent of 15 and a top of -6 would put the dash at row 9 of the label.
        const int top = metrics.ascent() + metrics.tightBoundingRect(u"—"_s).top();
        const int advance = metrics.horizontalAdvance(u"—"_s);
        // Two rows in the text colour, then background in the third row and just past the dash's
        // advance, fix the bar's thickness and its right end.
        EXPECT_TRUE(test::near_color(test::sample(host, {advance / 2, top}), tokens().fg)) << theme;
        EXPECT_TRUE(test::near_color(test::sample(host, {advance / 2, top + 1}), tokens().fg)) << theme;
        EXPECT_TRUE(test::near_color(test::sample(host, {advance / 2, top + 2}), tokens().canvas)) << theme;
        EXPECT_TRUE(test::near_color(test::sample(host, {advance + 1, top}), tokens().canvas)) << theme;
        EXPECT_EQ(label->height(), AboutDialog::body_line_box());
    }
}

TEST_F(AboutDialogTest, DescriptionBecomesEscapedParagraphsAtBlankLines)
{
    DescriptionLabel label(nullptr);
    // One text covers the rules together: a single line break becomes a space, a run of blank
    // lines splits once, outer spaces go, and markup is shown as typed instead of being
    // interpreted.
    const QString text = u"First part\nstill first\n\n  <b>second</b> & <img src=/etc/passwd>  \n\n\n\nthird\n"_s;
    label.set_plain(text);
    // The text is handed back exactly as given, not as the trimmed paragraphs shown.
    EXPECT_EQ(label.plain_text(), text);
    EXPECT_EQ(label.textFormat(), Qt::RichText);
    EXPECT_TRUE(label.textInteractionFlags() & Qt::TextSelectableByMouse);
    // Parsing the label's HTML again lets the test check the resulting paragraphs without
    // depending on how the markup is written.
    QTextDocument shown;
    shown.setHtml(label.text());
    ASSERT_EQ(shown.blockCount(), 3);
    EXPECT_EQ(shown.findBlockByNumber(0).text(), u"First part still first"_s);
    EXPECT_EQ(shown.findBlockByNumber(1).text(), u"<b>second</b> & <img src=/etc/passwd>"_s);
    EXPECT_EQ(shown.findBlockByNumber(2).text(), u"third"_s);
    // The margin separates paragraphs, so the last one has none and adds no empty space at the
    // end.
    EXPECT_EQ(shown.findBlockByNumber(0).blockFormat().bottomMargin(), 10);
    EXPECT_EQ(shown.findBlockByNumber(2).blockFormat().bottomMargin(), 0);
    EXPECT_EQ(shown.findBlockByNumber(1).blockFormat().lineHeight(), 145);
}

TEST_F(AboutDialogTest, LinksAndLockupUnderlineOnHoverAndFocusAndOpenTheirAddresses)
{
    UrlCatcher catcher;
    FakeWindow window{u"en"_s};
    AboutDialog dialog(&window);
    // Keyboard focus needs an active window, so being exposed is not enough here.
    ASSERT_TRUE(test::show_active(dialog));
    ExternalLink* github = dialog.link(u"about_github"_s);
    BrandLockup* lockup = dialog.brand_lockup();
    const QColor focus = tokens().focus;
    const int mid = github->width() / 2;

    // The pointer may happen to rest over a control, so hover is cleared first. These samples show
    // that the line is absent before hover brings it.
    test::hover(*github, false);
    test::hover(*lockup, false);
    EXPECT_FALSE(test::near_color(test::sample(*github, {mid, 30}), focus));
    EXPECT_FALSE(test::near_color(test::sample(*lockup, {120, 41}), focus));
    test::hover(*github, true);
    test::hover(*lockup, true);
    // Hover colours row 30 of the 32 px link but not row 31; focus reaches row 31. That row tells
    // the two states apart, as row 42 does for the lockup.
    EXPECT_TRUE(test::near_color(test::sample(*github, {mid, 30}), focus));
    EXPECT_FALSE(test::near_color(test::sample(*github, {mid, 31}), focus));
    EXPECT_TRUE(test::near_color(test::sample(*lockup, {120, 41}), focus));
    EXPECT_FALSE(test::near_color(test::sample(*lockup, {120, 42}), focus));
    // Hover is taken away again so that the line seen next can come from focus alone.
    test::hover(*github, false);
    test::hover(*lockup, false);
    github->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(test::near_color(test::sample(*github, {mid, 31}), focus));
    lockup->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(test::near_color(test::sample(*lockup, {120, 42}), focus));
    EXPECT_TRUE(test::near_color(test::sample(*lockup, {232, 18}), tokens().primary_hover, 40));
    // The portrait fills its square.
    EXPECT_GT(test::snapshot(*lockup).pixelColor(21, 22).alpha(), 200);

    // The link colour is derived from the hover colour and the canvas, so it changes with the
    // theme rather than being fixed.
    EXPECT_EQ(ExternalLink::color(),
              QColor(display_name_color(hex(tokens().primary_hover), tokens().canvas)));
    QTest::mouseClick(github, Qt::LeftButton);
    QTest::mouseClick(lockup, Qt::LeftButton);
    QTest::mouseClick(dialog.link(u"about_website"_s), Qt::LeftButton);
    // The addresses come in click order. The outer parentheses are needed because the preprocessor
    // would otherwise split the braced list at its commas into extra macro arguments.
    EXPECT_EQ(catcher.opened,
              (QStringList{product_fact(u"github"_s), PRODUCT_SITE_URL, product_fact(u"website"_s)}));
}

TEST_F(AboutDialogTest, TabsPaintCheckedHoveredAndResting)
{
    for (const char* theme : {"dark", "light"}) {
        test::apply_theme(QString::fromLatin1(theme));
        AboutDialog dialog;
        ASSERT_TRUE(open(dialog));
        const Tokens& t = tokens();
        // Close to the left edge, so that the sample meets the tab's fill rather than its text.
        const QPoint inner(4, 16);
        EXPECT_TRUE(test::near_color(test::sample(*dialog.about_tab(), inner), t.primary)) << theme;
        test::hover(*dialog.notes_tab(), false);
        // A resting tab is sampled through the rail, because the colour expected there is the
        // rail's own. The point is shifted by the tab's position to hit the same spot.
        EXPECT_TRUE(test::near_color(test::sample(*dialog.rail(), dialog.notes_tab()->geometry().topLeft() + inner),
                                     t.reader))
            << theme;
        test::hover(*dialog.notes_tab(), true);
        EXPECT_TRUE(test::near_color(test::sample(*dialog.notes_tab(), inner), t.hover)) << theme;
        EXPECT_TRUE(test::near_color(test::sample(*dialog.header(), {200, 10}), t.canvas)) << theme;
        // Row 47 is the last of the 48 px header and carries the dividing line.
        EXPECT_TRUE(test::near_color(test::sample(*dialog.header(), {200, 47}), t.line)) << theme;
        EXPECT_TRUE(test::near_color(test::sample(dialog, {400, 300}), t.canvas)) << theme;
    }
}

TEST_F(AboutDialogTest, DimsItsHostOnceAndUndimsOnCloseOrEscape)
{
    // Both ways of closing must undim the host exactly once and report a rejection.
    for (const bool escape : {false, true}) {
        FakeWindow window{u"en"_s};
        AboutDialog dialog(&window);
        ASSERT_TRUE(test::show_active(dialog));
        EXPECT_EQ(window.shown, 1);
        // A plain hide() is not a close. The count of one at the end covers this hide and the real
        // close together, so the host is not undimmed twice.
        dialog.hide();
        dialog.show();  // a second show neither dims again nor fades
        EXPECT_EQ(window.shown, 1);
        // The window was hidden in between and has to be active again before it can receive the
        // Escape key.
        ASSERT_TRUE(test::show_active(dialog));
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.header()->close_btn(), Qt::LeftButton);
        EXPECT_EQ(window.hidden, 1) << escape;
        EXPECT_FALSE(dialog.isVisible()) << escape;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(AboutDialogTest, FadesInAndOutOverMedAndASecondCloseEndsAtOnce)
{
    // Brings the fades back for this test; TearDown() sets the same value, so nothing carries
    // over.
    set_reduced(false);
    FakeWindow window{u"en"_s};
    {
        // The first dialog is gone before the second is made, but both share one window, so its
        // counters run on.
        AboutDialog dialog(&window);
        ASSERT_TRUE(open(dialog));
        // Waits for the fade in to finish, so the fade out starts from full opacity.
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.windowOpacity() == 1.0; }, 5000));
        dialog.reject();
        // reject() only starts the fade: the dialog is still on screen and marked as closing, yet
        // the host is already undimmed.
        EXPECT_TRUE(dialog.closing());
        EXPECT_TRUE(dialog.isVisible());  // fading out
        EXPECT_EQ(window.hidden, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 5000));
        // The opacity left after hiding shows that the dialog faded away rather than vanishing at
        // once.
        EXPECT_LT(dialog.windowOpacity(), 0.05);
    }
    AboutDialog dialog(&window);
    ASSERT_TRUE(open(dialog));
    dialog.reject();
    ASSERT_TRUE(dialog.isVisible());
    // Closing again during the fade skips the rest of it. The total of two is one per dialog, so
    // the second call does not undim the host again.
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(window.hidden, 2);
}

TEST_F(AboutDialogTest, DraggingTheHeaderMovesTheDialog)
{
    AboutDialog dialog;
    ASSERT_TRUE(open(dialog));
    dialog.move(100, 100);
    QCoreApplication::processEvents();
    // Read back after the move, since the window system may place the dialog somewhere other than
    // asked.
    const QPoint start = dialog.pos();
    QTest::mousePress(dialog.header(), Qt::LeftButton, {}, {200, 20});
    // Built by hand to state that the left button is held. The button argument is NoButton, as Qt
    // expects for a move, and the pressed one goes into the buttons argument.
    QMouseEvent move(QEvent::MouseMove, QPointF(230, 60), dialog.header()->mapToGlobal(QPointF(230, 60)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.header(), &move);
    QTest::mouseRelease(dialog.header(), Qt::LeftButton, {}, {230, 60});
    // The pointer went from (200, 20) to (230, 60), and the dialog must follow by the same 30 and
    // 40 px.
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 40));
    EXPECT_EQ(dialog.header()->focusPolicy(), Qt::NoFocus);
}

TEST_F(AboutDialogTest, Gallery)
{
    // Saves both pages for each theme and language. An empty result from save_gallery() counts as
    // a failure, so a picture that was not written does not pass unnoticed.
    for (const char* theme : test::GALLERY_THEMES) {
        for (const char* lang : test::GALLERY_LANGS) {
            test::apply_theme(QString::fromLatin1(theme));
            FakeWindow window{QString::fromLatin1(lang)};
            AboutDialog dialog(&window);
            ASSERT_TRUE(open(dialog));
            // Puts the hover underline into the details picture.
            test::hover(*dialog.link(u"about_website"_s), true);
            QCoreApplication::processEvents();
            EXPECT_FALSE(test::save_gallery(dialog, u"about-details"_s, QString::fromLatin1(theme),
                                            QString::fromLatin1(lang))
                             .isEmpty());
            dialog.select(u"notes"_s);
            QCoreApplication::processEvents();
            EXPECT_FALSE(test::save_gallery(dialog, u"about-notes"_s, QString::fromLatin1(theme),
                                            QString::fromLatin1(lang))
                             .isEmpty());
        }
    }
}

}  // namespace
}  // namespace nv

#include "about_dialog_test.moc"
