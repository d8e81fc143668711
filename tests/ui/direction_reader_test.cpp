// The live reader: direction badges painted from the tag properties, the rules
// that skip them, the badge room after a font change and copying without it.
#include "ui/widgets/direction_reader.h"

#include "gallery.h"
#include "qt_print.h"
#include "reader_rows.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"

#include <QApplication>
#include <QImage>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace nv {
namespace {

using test::ReaderRow;
using test::RowWriter;
using test::WrittenRow;

// Exposes the copy that the clipboard would get.
class Reader : public DirectionReader {
public:
    using DirectionReader::createMimeDataFromSelection;
};

// Blends 12% of the direction colour into 88% of the reader's ground, channel by channel, rounding
// to whole values: a channel of 200 over 20 gives 24 + 17.6 = 41.6, so 42. It reads the live
// tokens, so the result belongs to whichever theme is active at the call.
QColor badge_fill(bool sent)
{
    const QColor c = sent ? tokens().direction_tx : tokens().direction_rx;
    const QColor r = tokens().reader;
    const auto mix = [](int a, int b) { return static_cast<int>(std::nearbyint(0.12 * a + 0.88 * b)); };
    return QColor(mix(c.red(), r.red()), mix(c.green(), r.green()), mix(c.blue(), r.blue()));
}

// Compares channel by channel and ignores alpha; a difference of 3 still matches, 4 does not. The
// fill sits only 12% away from the ground, so checks that tell the two apart need a direction
// colour at least about 30 from the ground in some channel: 0.12 * 30 = 3.6 rounds to 4.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Rich text writes margins in whole pixels.
constexpr double HTML_PX = 0.5;

class DirectionReaderTest : public testing::Test {
protected:
    // The theme comes first, because `base` copies its text colour at the end and would otherwise
    // hold that of an earlier theme.
    void SetUp() override
    {
        test::apply_theme(QStringLiteral("dark"));
        reader = std::make_unique<Reader>();
        reader->setObjectName(QStringLiteral("reader"));
        reader->setReadOnly(true);
        reader->setFrameShape(QFrame::NoFrame);
        // The font goes on the document, not just the widget: the tests measure the expected badge
        // room from `document()->defaultFont()`.
        reader->document()->setDefaultFont(mono_font(choose_font(), 11));
        reader->document()->setDocumentMargin(12);
        QTextOption option = reader->document()->defaultTextOption();
        // Breaking at any character lets even a mark without blanks run onto a second line, which
        // the wrapped-mark test depends on.
        option.setWrapMode(QTextOption::WrapAnywhere);
        reader->document()->setDefaultTextOption(option);
        reader->resize(640, 240);
        reader->show();
        // Delivers the pending show and resize events, so that cursor rectangles and grabs refer
        // to the final 640 x 240 layout.
        QApplication::processEvents();
        base.setForeground(tokens().fg);
    }
    // The style sheet and the active theme belong to the whole process, so they are put back for
    // the next test. The reader goes first and is not restyled on its way out.
    void TearDown() override
    {
        reader.reset();
        qApp->setStyleSheet({});
        set_active(u"dark");
    }

    // Builds a new writer for each row, so `badges` applies to this row alone and one document can
    // mix rows with and without badge room.
    WrittenRow add(const ReaderRow& row, bool badges = true)
    {
        return RowWriter(*reader, base, badges).append(row);
    }

    // The mark text stays "RX" for either direction. Only the direction value selects the colour
    // and arrow, and offsets relative to the mark are the same in all tests that use this row.
    static ReaderRow full_row(const QString& direction = QStringLiteral("rx"))
    {
        return {QStringLiteral("12:00:01.250"),
                QStringLiteral("COM3"),
                QStringLiteral("RX"),
                direction,
                false,
                {{QStringLiteral("hello device"), {}}}};
    }

    // Grabs the viewport rather than the whole widget, so pixel positions share their origin with
    // `cursorRect`. Indexing the image with those coordinates also needs a device pixel ratio of
    // 1.
    QImage view() const { return reader->viewport()->grab().toImage(); }

    // The cursor rectangle at a position, in viewport coordinates.
    QRect at(int position) const
    {
        QTextCursor cursor(reader->document());
        cursor.setPosition(position);
        return reader->cursorRect(cursor);
    }

    // Whether the badge's fill shows between its arrow and the mark.
    bool badge_shown(const WrittenRow& row, bool sent = false) const
    {
        // Each call grabs a new image, so the answer reflects the selection and badge setting of
        // that moment. Two pixels left of the mark is inside the reserved room but clear of the
        // letters.
        const QRect first = at(row.mark_start);
        return near(view().pixelColor(first.left() - 2, first.center().y()), badge_fill(sent));
    }

    void select(int from, int to)
    {
        // `from` becomes the anchor and `to` the cursor position; equal values leave a bare cursor
        // and so clear the selection.
        QTextCursor cursor(reader->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        reader->setTextCursor(cursor);
    }

    std::unique_ptr<Reader> reader;
    QTextCharFormat base;
};

TEST_F(DirectionReaderTest, BadgeCoversTheMarkAndItsRoomFromTheFontMetrics)
{
    const WrittenRow row = add(full_row());
    const QImage image = view();
    const QRect first = at(row.mark_start);
    // The cursor position after the two letters of "RX"; its left side is where the mark ends.
    const QRect last = at(row.mark_start + 2);
    const int s = QFontMetrics(reader->document()->defaultFont()).height();
    // The reserved room is one line height of the font. The edge positions below build on it, so a
    // mismatch stops the test here.
    ASSERT_EQ(row.padding, s);
    const QColor fill = badge_fill(false);
    const int mid = first.center().y();
    // The badge reaches 3 px beyond the room and the mark. With s = 17, a mark from x = 100 to 114
    // gives left = 80 and right = 117: 81 and 115 must show the fill, 78 and 118 the ground. The
    // columns directly at each edge are not sampled, which leaves them free to blend.
    const int left = first.left() - s - 3;  // the badge's left edge
    const int right = last.left() + 3;      // one past its right edge
    EXPECT_TRUE(near(image.pixelColor(left + 1, mid), fill));
    EXPECT_TRUE(near(image.pixelColor(left - 2, mid), tokens().reader));
    EXPECT_TRUE(near(image.pixelColor(right - 2, mid), fill));
    EXPECT_TRUE(near(image.pixelColor(right + 1, mid), tokens().reader));
    // The same column is checked near the top of the line: the fill has begun 2 px down, while the
    // line's first pixel row still shows the ground, so the badge is lower than the line.
    EXPECT_TRUE(near(image.pixelColor(first.left() - 2, first.top() + 2), fill));
    EXPECT_TRUE(near(image.pixelColor(first.left() - 2, first.top()), tokens().reader));
}

// Sums how far the pixels of a rectangle stray from a colour.
int ink(const QImage& image, const QRect& rect, const QColor& ground)
{
    int sum = 0;
    // `bottom()` and `right()` of a QRect name the last pixel inside it, hence `<=`. An empty
    // rectangle adds nothing and gives 0.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Absolute differences keep lighter and darker pixels from cancelling out; a rectangle
            // of pure ground sums to 0.
            const QColor c = image.pixelColor(x, y);
            sum += std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green())
                   + std::abs(c.blue() - ground.blue());
        }
    return sum;
}

TEST_F(DirectionReaderTest, ArrowPointsUpForSentAndDownForReceived)
{
    for (const bool sent : {true, false}) {
        // Starting from an empty document puts both rows in the same place, so that only the
        // direction differs between the two passes.
        reader->clear();
        const WrittenRow row = add(full_row(sent ? QStringLiteral("tx") : QStringLiteral("rx")));
        const QImage image = view();
        const QRect first = at(row.mark_start);
        const int s = row.padding;
        // The middle of the reserved room, half its width left of the mark, is the arrow's axis.
        const int x = first.left() - s / 2;
        // Rounded up so that the bands take in the whole tip: s = 17 gives 4.59, so h = 5.
        const int h = static_cast<int>(std::ceil(0.27 * s));
        const int y = first.center().y();
        const QColor fill = badge_fill(sent);
        // Both bands have 2h + 1 columns and h rows, so their sums compare directly. With y = 20
        // and h = 5 they cover rows 14 to 18 and 21 to 25, mirrored about the line between rows 19
        // and 20; the two rows in the middle count for neither side.
        const int top = ink(image, QRect(x - h, y - h - 1, 2 * h + 1, h), fill);
        const int bottom = ink(image, QRect(x - h, y + 1, 2 * h + 1, h), fill);
        // The barbs sit at the tip, so the tip's half holds more of the arrow.
        EXPECT_EQ(top > bottom, sent) << "sent " << sent << " top " << top << " bottom " << bottom;
        EXPECT_TRUE(badge_shown(row, sent));
    }
}

struct SkipCase {
    const char* name;
    int from;  // selection relative to the mark's start; from == to: none
    int to;
    bool extra;  // as an extra selection rather than the cursor's
    bool shown;
};

// GoogleTest finds this by argument type and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }

class BadgeSelectionTest : public DirectionReaderTest, public testing::WithParamInterface<SkipCase> {};

TEST_P(BadgeSelectionTest, SelectedTextShowsPlain)
{
    const SkipCase& c = GetParam();
    const WrittenRow row = add(full_row());
    // A badge gives way once a selection touches any character from the spacer to the blank after
    // the mark, offsets -1 to 2. The end is exclusive: -5 to -1 covers only -5 to -2 and keeps the
    // badge, while -1 to 0 covers the spacer and hides it.
    if (c.from != c.to) {
        if (c.extra) {
            // Extra selections are kept apart from the text cursor's own selection, so this branch
            // checks that a highlighted hit hides the badge while the cursor selects nothing.
            QTextEdit::ExtraSelection hit;
            hit.cursor = QTextCursor(reader->document());
            hit.cursor.setPosition(row.mark_start + c.from);
            hit.cursor.setPosition(row.mark_start + c.to, QTextCursor::KeepAnchor);
            reader->setExtraSelections({hit});
        } else {
            select(row.mark_start + c.from, row.mark_start + c.to);
        }
    }
    EXPECT_EQ(badge_shown(row), c.shown);
    // Moving the selection away brings the badge back.
    reader->setExtraSelections({});
    // Both kinds of selection must be gone before the last check, since either one alone can hide
    // the badge.
    select(0, 0);
    EXPECT_TRUE(badge_shown(row));
}

// The mark "RX" spans offsets 0 and 1; offset -1 is the spacer, 2 the blank after.
INSTANTIATE_TEST_SUITE_P(Rules, BadgeSelectionTest,
                         testing::Values(SkipCase{"NoSelection", 0, 0, false, true},
                                         SkipCase{"MarkSelected", 0, 2, false, false},
                                         SkipCase{"PartOfMark", 1, 2, false, false},
                                         SkipCase{"CharacterBefore", -1, 0, false, false},
                                         SkipCase{"CharacterAfter", 2, 3, false, false},
                                         SkipCase{"EndsTwoBefore", -5, -1, false, true},
                                         SkipCase{"StartsTwoAfter", 3, 6, false, true},
                                         SkipCase{"SearchHitOnMark", 0, 2, true, false},
                                         SkipCase{"SearchHitAfter", 2, 3, true, false},
                                         SkipCase{"SearchHitElsewhere", 4, 8, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectionReaderTest, LeadingRowGetsItsBadgeInTheIndentRoom)
{
    ReaderRow row = full_row();
    // With neither time nor name there is no text before the mark to carry a spacer. The room
    // comes from the block's indent instead, and TAG_LEADING marks such a row.
    row.time.clear();
    row.name.clear();
    const WrittenRow written = add(row);
    const QTextBlock block = reader->document()->findBlock(written.start);
    EXPECT_TRUE(block.blockFormat().boolProperty(TAG_LEADING));
    EXPECT_EQ(written.mark_start, written.start);  // the mark starts the line
    EXPECT_TRUE(badge_shown(written));
}

TEST_F(DirectionReaderTest, NoBadgeWithoutReservedRoomOrOnAWrappedMark)
{
    // Badges off: the view paints nothing over the text.
    const WrittenRow row = add(full_row());
    // Only the painting stops; the row keeps its spacer and tags. That is why switching badges on
    // again shows the badge without writing the row anew.
    reader->set_badges_enabled(false);
    EXPECT_FALSE(badge_shown(row));
    reader->set_badges_enabled(true);
    EXPECT_TRUE(badge_shown(row));

    // A mark whose row reserved no room: no spacer before it, not leading.
    reader->clear();
    // Written by hand instead of through RowWriter: the mark has its direction tag, but nothing
    // reserves room for a badge.
    QTextCursor cursor(reader->document());
    cursor.insertText(QStringLiteral("12:00:01 "), base);
    QTextCharFormat mark = base;
    mark.setProperty(TAG_DIRECTION, QStringLiteral("rx"));
    // Nine characters come before it, so the mark starts at position 9. `badge_shown` reads only
    // this one field of the row passed to it.
    const int unspaced = cursor.position();
    cursor.insertText(QStringLiteral("RX"), mark);
    cursor.insertText(QStringLiteral(" text"), base);
    EXPECT_FALSE(badge_shown({0, 0, unspaced, 0, 0}));

    // A mark that wraps onto the next line.
    reader->clear();
    ReaderRow wrapped = full_row();
    // The line has 640 - 2 * 12 = 616 px at most, so 200 letters would fit only if each were about
    // 3 px wide. The assertion below confirms the wrap before the badge is checked.
    wrapped.mark = QString(200, u'R');
    const WrittenRow long_row = add(wrapped);
    ASSERT_GT(reader->document()->findBlock(long_row.start).layout()->lineCount(), 1);
    EXPECT_FALSE(badge_shown(long_row));
}

TEST_F(DirectionReaderTest, TagPropertiesAreTheContractNumbers)
{
    // The presenter writes the properties by these numbers.
    QTextCursor cursor(reader->document());
    const int s = reader->direction_padding();
    QTextBlockFormat block;
    // Plain numbers take the place of the TAG_ constants on purpose: if the constants were
    // renumbered, the reader would no longer find the properties written here and the test would
    // fail.
    block.setProperty(QTextFormat::UserProperty + 212, s);
    block.setProperty(QTextFormat::UserProperty + 213, true);
    // The mark opens the block, so the left margin has to supply the room that a spacer gives in
    // other rows.
    block.setLeftMargin(s);
    cursor.setBlockFormat(block);
    QTextCharFormat mark;
    mark.setProperty(QTextFormat::UserProperty + 210, QStringLiteral("tx"));
    cursor.insertText(QStringLiteral("TX"), mark);
    cursor.insertText(QStringLiteral(" ping"), base);
    // A second block makes the copy carry block formats. With one block the margin would be 0 in
    // any case, and the last check would pass without anything being stripped.
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("next"), base);
    EXPECT_TRUE(badge_shown({0, 0, 0, 0, s}, true));

    reader->selectAll();
    // The caller owns the returned mime data, hence the unique_ptr.
    std::unique_ptr<QMimeData> copy(reader->createMimeDataFromSelection());
    QTextDocument pasted;
    pasted.setHtml(copy->html());
    // The margin consisted of badge room alone, so s - s = 0 remains after the copy.
    EXPECT_NEAR(pasted.begin().blockFormat().leftMargin(), 0, HTML_PX);
}

// ---- badge room after a font change ------------------------------------------

TEST_F(DirectionReaderTest, PrefixSpacingFollowsTheNewFont)
{
    const WrittenRow spaced = add(full_row());
    ReaderRow leading_row = full_row();
    leading_row.time.clear();
    leading_row.name.clear();
    const WrittenRow leading = add(leading_row);
    const WrittenRow bare = add(full_row(), false);  // badges were off for it
    const QFont bigger = mono_font(choose_font(), 20);
    const int padding = QFontMetrics(bigger).height();
    // Had both font sizes the same line height, an update that did nothing would pass the checks
    // below.
    ASSERT_NE(padding, spaced.padding);

    const auto prefix = [&](const WrittenRow& row, int length) {
        QTextCursor cursor(reader->document());
        cursor.setPosition(row.start);
        cursor.setPosition(row.start + length, QTextCursor::KeepAnchor);
        return cursor;
    };
    // Returns the QVariant itself, so a block without the property can be told from one that
    // stores 0.
    const auto block_padding = [&](const WrittenRow& row) {
        return reader->document()->findBlock(row.start).blockFormat().property(TAG_PADDING);
    };
    // The spacer is the character just before the mark, and its letter spacing is what holds the
    // room open.
    const auto spacing_at = [&](int position) {
        QTextCursor cursor(reader->document());
        cursor.setPosition(position + 1);  // the format of the character before
        return cursor.charFormat().fontLetterSpacing();
    };

    // The selection must reach the spacer for the row to change. The return value is the new
    // padding, and the spacer and the block's stored padding have to agree with it.
    EXPECT_EQ(reader->update_prefix_spacing(prefix(spaced, spaced.prefix_length), bigger), padding);
    EXPECT_EQ(spacing_at(spaced.mark_start - 1), padding);
    EXPECT_EQ(block_padding(spaced).toInt(), padding);

    // A leading row has no spacer to widen, so only the padding stored on its block is checked.
    EXPECT_EQ(reader->update_prefix_spacing(prefix(leading, leading.prefix_length), bigger), padding);
    EXPECT_EQ(block_padding(leading).toInt(), padding);

    // No badge room, no selection, or a selection that ends before the spacer.
    EXPECT_EQ(reader->update_prefix_spacing(prefix(bare, bare.prefix_length), bigger), 0);
    // The row must not gain the property either, since it still has no room for a badge.
    EXPECT_FALSE(block_padding(bare).isValid());
    // Size 30 differs from the size 20 the row was just fitted to, so the 0 comes from the empty
    // selection and not from spacing that already fits.
    EXPECT_EQ(reader->update_prefix_spacing(prefix(spaced, 0), mono_font(choose_font(), 30)), 0);
    // Written while the document still has its first font, so it starts with the old padding.
    // Selecting 4 characters covers only "12:0" of the time, and the row must keep both its
    // spacing and its stored padding.
    const WrittenRow second = add(full_row());
    EXPECT_EQ(reader->update_prefix_spacing(prefix(second, 4), bigger), 0);
    EXPECT_EQ(spacing_at(second.mark_start - 1), second.padding);
    EXPECT_EQ(block_padding(second).toInt(), second.padding);
}

// ---- copying -------------------------------------------------------------------

struct CopyCase {
    const char* name;
    bool time;
    bool name_shown;
    bool continued;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.name; }

class ReaderCopyTest : public DirectionReaderTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(ReaderCopyTest, CopyLeavesOutTheBadgeRoom)
{
    const CopyCase& c = GetParam();
    ReaderRow row = full_row();
    if (!c.time)
        row.time.clear();
    if (!c.name_shown)
        row.name.clear();
    row.continued = c.continued;
    const WrittenRow written = add(row);
    // Qt keeps block formats only in a copy of more than one block.
    add(full_row());
    reader->selectAll();

    std::unique_ptr<QMimeData> copy(reader->createMimeDataFromSelection());
    // Only the HTML is adjusted; the plain text stays exactly what Qt takes from the selection.
    EXPECT_EQ(copy->text(), reader->textCursor().selection().toPlainText());
    // Parsing the HTML into a fresh document shows the margins as a program that receives the
    // paste would read them.
    QTextDocument pasted;
    pasted.setHtml(copy->html());
    const QTextBlock block = pasted.begin();
    // The natural prefix: its advance as margin, hanging by the same width.
    EXPECT_NEAR(block.blockFormat().leftMargin(), written.prefix_width, HTML_PX);
    // The negative indent cancels the margin on the first line: with a prefix 150 px wide, 150 -
    // 150 = 0 puts the prefix at the edge and wrapped lines under the message text.
    EXPECT_NEAR(block.blockFormat().textIndent(), -written.prefix_width, HTML_PX);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReaderCopyTest,
                         testing::Values(CopyCase{"TimeNameMark", true, true, false},
                                         CopyCase{"NameMark", false, true, false},
                                         CopyCase{"LeadingMark", false, false, false},
                                         CopyCase{"ContinuedRow", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DirectionReaderTest, CopyOfSeveralRowsStripsEachOne)
{
    const WrittenRow first = add(full_row());
    const WrittenRow second = add(full_row(QStringLiteral("tx")));
    reader->selectAll();
    std::unique_ptr<QMimeData> copy(reader->createMimeDataFromSelection());
    QTextDocument pasted;
    pasted.setHtml(copy->html());
    // With a single block, `begin()` and `lastBlock()` would be the same one and the second row
    // would go unchecked.
    ASSERT_EQ(pasted.blockCount(), 2);
    EXPECT_NEAR(pasted.begin().blockFormat().leftMargin(), first.prefix_width, HTML_PX);
    EXPECT_NEAR(pasted.lastBlock().blockFormat().leftMargin(), second.prefix_width, HTML_PX);
    EXPECT_EQ(copy->text(), reader->toPlainText());
}

TEST_F(DirectionReaderTest, WithBadgesOffCopyIsQtsOwn)
{
    // Two rows bring block formats into the copy, which gives the stripping something to change.
    add(full_row());
    add(full_row());
    reader->selectAll();
    const QString qt_html = reader->textCursor().selection().toHtml();
    std::unique_ptr<QMimeData> stripped(reader->createMimeDataFromSelection());
    // Shows that stripping does alter this HTML; without it, the equality below could hold even if
    // the badge setting had no effect.
    EXPECT_NE(stripped->html(), qt_html);
    reader->set_badges_enabled(false);
    std::unique_ptr<QMimeData> copy(reader->createMimeDataFromSelection());
    EXPECT_EQ(copy->html(), qt_html);
    EXPECT_EQ(copy->text(), stripped->text());
}

}  // namespace
}  // namespace nv
