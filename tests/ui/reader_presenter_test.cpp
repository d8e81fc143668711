// The reader presenter: rows with time, name and direction marks and their
// badge tags, hex view and hidden lines, frame continuation, the incremental
// pass (append, front trim), scroll keeping and the font-size change.
#include "reader_fixture.h"

#include "qt_print.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

namespace nv::test {
namespace {

// Feeds traffic and settings into a workspace, runs presenter passes and checks the text, formats,
// anchors and scroll position they leave in the reader. Bytes received, sends noted and settings
// changed are expected in the document only after the next sync(), so the place of each sync()
// decides which records fall into one pass. The document lives on between passes, and a state set
// on one of its blocks tells a pass that kept the block from one that rebuilt it. Tests that
// depend on row positions wait for the layout or force a repaint.
class ReaderPresenterTest : public ReaderFixture {
protected:
    // A cursor reports the format of the character before it, so the cursor goes one past the
    // character asked for: char_at(12) sets it to 13.
    QTextCharFormat char_at(int position) const
    {
        QTextCursor cursor(reader->document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    }
    // Measures at the font size in the preferences. It does not follow resize_font(), so the test
    // that aligns rows after a new size uses metrics of its own.
    qreal advance(const QString& text) const
    {
        return QFontMetricsF(mono_font(choose_font(), ws.prefs.reader_font_size)).horizontalAdvance(text);
    }
    int padding() const { return reader->direction_padding(); }
    bool layout_is_ordered() const
    {
        QAbstractTextDocumentLayout& layout = *reader->document()->documentLayout();
        // Starting below 0 lets the first row lie at the very top. Two rows with the same top
        // count as out of order, which catches rows that are not placed yet.
        qreal last = -1;
        for (QTextBlock b = reader->document()->begin(); b.isValid(); b = b.next()) {
            const qreal top = layout.blockBoundingRect(b).top();
            if (top <= last)
                return false;
            last = top;
        }
        return true;
    }
    // Marks the document's first block, so that a full rebuild shows.
    void mark_first_block() { reader->document()->firstBlock().setUserState(42); }
    // Qt gives a new block the state -1, so 42 is found only where the marked block itself is
    // still first.
    bool first_block_kept() const { return reader->document()->firstBlock().userState() == 42; }
};

TEST_F(ReaderPresenterTest, RowsShowTimeNameAndMarkWithBadgeTags)
{
    receive(dev, "ok\r\n");
    ws.note_tx(dev, "go\n", 1);
    sync();
    ASSERT_EQ(text(), QStringLiteral("08:05:09 dev in ok\n08:05:09 dev out go"));

    // The name in its raised colour, the blank after it widened for the
    // badge, the mark tagged with the direction.
    const QString name_colour = display_name_color(ws.session(dev)->color, tokens().reader);
    // Offsets in the first row: time 0 to 7, blank 8, name 9 to 11, the widened blank 12, mark 13
    // and 14, blank 15, and the received text from 16.
    EXPECT_EQ(hex(char_at(9).foreground().color()), name_colour);
    EXPECT_EQ(hex(char_at(0).foreground().color()), hex(tokens().fg));
    const QTextCharFormat spacer = char_at(12);
    EXPECT_TRUE(spacer.boolProperty(TAG_SPACER));
    EXPECT_EQ(spacer.fontLetterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_EQ(spacer.fontLetterSpacing(), padding());
    EXPECT_EQ(char_at(13).stringProperty(TAG_DIRECTION), QStringLiteral("rx"));
    EXPECT_EQ(char_at(14).stringProperty(TAG_DIRECTION), QStringLiteral("rx"));
    EXPECT_FALSE(char_at(15).hasProperty(TAG_DIRECTION));
    EXPECT_FALSE(char_at(16).hasProperty(TAG_DIRECTION));
    EXPECT_FALSE(char_at(11).hasProperty(TAG_SPACER));
    // Time and name are as long as in the first row, so the mark starts at offset 13 here as well.
    EXPECT_EQ(char_at(block(1).position() + 13).stringProperty(TAG_DIRECTION), QStringLiteral("tx"));
    // Without a size of its own the text follows the document's default font, so a new font size
    // need not touch each character.
    EXPECT_FALSE(char_at(0).hasProperty(QTextFormat::FontPointSize));

    const QTextBlockFormat row = block(0).blockFormat();
    // The prefix and the padding make up the left margin, and the first line is pulled back by the
    // same width. It therefore starts at the row's edge, while wrapped lines start below the text.
    const qreal width = advance(QStringLiteral("08:05:09 dev in ")) + padding();
    EXPECT_DOUBLE_EQ(row.leftMargin(), width);
    EXPECT_DOUBLE_EQ(row.textIndent(), -width);
    EXPECT_EQ(row.intProperty(TAG_PADDING), padding());
    EXPECT_FALSE(row.hasProperty(TAG_LEADING));
    // The argument is a record id. The prefix "08:05:09 dev in " has 16 characters, and "out" in
    // place of "in" makes it 17.
    EXPECT_EQ(presenter->prefix_size(1), 16);
    EXPECT_EQ(presenter->prefix_size(2), 17);
    EXPECT_EQ(reader->document()->documentMargin(), 12);
    EXPECT_EQ(reader->document()->defaultTextOption().wrapMode(), QTextOption::WrapAnywhere);
}

TEST_F(ReaderPresenterTest, AMarkThatStartsTheLineLeadsAndBadgesOffWriteNoTags)
{
    ASSERT_TRUE(ws.update_session(dev, {{"name_display", "hide"}}).ok);
    view().show_time = false;
    receive(dev, "ok\r\n");
    sync();
    ASSERT_EQ(text(), QStringLiteral("in ok"));
    QTextBlockFormat row = block(0).blockFormat();
    const qreal width = advance(QStringLiteral("in ")) + padding();
    EXPECT_TRUE(row.boolProperty(TAG_LEADING));
    EXPECT_DOUBLE_EQ(row.leftMargin(), width);
    // Margin and indent add up to the padding, so the first line starts that far to the right and
    // leaves room for the badge on its left. Wrapped lines still start at the full width.
    EXPECT_DOUBLE_EQ(row.textIndent(), -width + padding());
    EXPECT_FALSE(char_at(2).hasProperty(TAG_SPACER));  // no spacer on a leading row

    ws.prefs.direction_badges = false;  // part of the key: a full rebuild
    sync();
    ASSERT_EQ(text(), QStringLiteral("in ok"));
    row = block(0).blockFormat();
    // Checks that the property is absent, not that it is 0, so no trace of the earlier badge
    // layout may stay on the row.
    EXPECT_FALSE(row.hasProperty(TAG_PADDING));
    EXPECT_FALSE(row.hasProperty(TAG_LEADING));
    EXPECT_DOUBLE_EQ(row.leftMargin(), advance(QStringLiteral("in ")));
    EXPECT_FALSE(char_at(0).hasProperty(TAG_DIRECTION));
    EXPECT_FALSE(reader->badges_enabled());
}

TEST_F(ReaderPresenterTest, HexViewShowsEveryRecordAndHiddenLinesWriteNoRow)
{
    view().show_time = false;
    view().hide_empty = true;
    // Makes three records. The middle one holds a single blank, which counts as empty here, so
    // rows() has two entries while the window keeps three records.
    receive(dev, "a\r\n \r\nb\r\n");
    sync();
    EXPECT_EQ(text(), QStringLiteral("dev in a\ndev in b"));
    EXPECT_EQ(presenter->rows().size(), 2u);

    view().hex_view = true;
    sync();
    // The blank record returns as 20 0D 0A although hide_empty is still set. The line endings show
    // up too, so a record keeps the bytes that ended it.
    EXPECT_EQ(text(), QStringLiteral("dev in 61 0D 0A\ndev in 20 0D 0A\ndev in 62 0D 0A"));
}

TEST_F(ReaderPresenterTest, LaterRowsOfAFrameShowBlanksAndASentRowBreaksTheFrame)
{
    ASSERT_TRUE(ws.update_session(dev, {{"frame_blank", true}}).ok);
    view().hide_empty = true;
    receive(dev, "a\r\n  \r\nb\r\n");  // the blank line is hidden and keeps the frame going
    ws.note_tx(dev, "go\n", 1);
    receive(dev, "c\r\n");  // same frame, but after a sent row
    sync();
    const QString full = QStringLiteral("08:05:09 dev in ");
    const QStringList lines = text().split(u'\n');
    // The rows are a, b, the sent go, and c; the blank line has none. The indexes below rely on
    // this count.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], full + u'a');
    // Drops the "b" and leaves just the blanks that stand in for the prefix.
    const QString blanks = lines[1].chopped(1);
    EXPECT_EQ(blanks.trimmed(), QString());
    EXPECT_EQ(lines[1].back(), u'b');
    // Together with the next check this fixes the number of blanks: the fewest that are at least
    // as wide as the prefix. One less would be too narrow.
    EXPECT_GE(advance(blanks), advance(full));
    EXPECT_LT(advance(blanks.chopped(1)), advance(full));
    EXPECT_EQ(lines[3], full + u'c');

    // The text of a continued row lines up with the first row's text, and
    // its last blank is the spacer.
    const QTextBlockFormat second = block(1).blockFormat();
    EXPECT_DOUBLE_EQ(second.leftMargin(), advance(blanks) + padding());
    EXPECT_EQ(second.intProperty(TAG_PADDING), padding());
    EXPECT_TRUE(char_at(block(1).position() + blanks.size() - 1).boolProperty(TAG_SPACER));
    EXPECT_FALSE(char_at(block(1).position()).hasProperty(TAG_DIRECTION));

    // A new frame (after the idle time) starts with its full prefix.
    receive(dev, "d\r\n", 1000);
    sync();
    EXPECT_TRUE(text().endsWith(full + u'd'));
}

TEST_F(ReaderPresenterTest, EveryRowShowsItsOwnRecordsTimeInThePattern)
{
    receive(dev, "a\r\n");
    sync();
    EXPECT_EQ(text(), QStringLiteral("08:05:09 dev in a"));
    ws.prefs.time_format = QStringLiteral("%M:%s");
    sync();
    EXPECT_EQ(text(), QStringLiteral("05:09 dev in a"));
    receive(dev, "b\r\n");
    // Workspace time comes from this member. The record b is already taken in but not yet shown
    // when the clock moves, and it must still read 05:09. That proves that the time is taken on
    // receipt and not when the row is written.
    wall = wall_time_from_fields({2026, 3, 15, 8, 5, 10, 0}, 8 * 3600);
    receive(dev, "c\r\nd\r\n");
    sync();
    EXPECT_EQ(text(), QStringLiteral("05:09 dev in a\n05:09 dev in b\n05:10 dev in c\n05:10 dev in d"));
}

TEST_F(ReaderPresenterTest, NewRecordsAreAppendedWithoutARebuild)
{
    receive(dev, "a\r\n");
    sync();
    mark_first_block();
    receive(other, "b\r\n");
    ws.note_tx(dev, "c\n", 1);
    sync();
    EXPECT_TRUE(first_block_kept());
    EXPECT_EQ(text(), QStringLiteral("08:05:09 dev in a\n08:05:09 aux rx b\n08:05:09 dev out c"));
    ASSERT_EQ(presenter->rows().size(), 3u);
    // An anchor must give the start of its row's block, also for rows that a later pass appended.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(presenter->anchor_position(presenter->rows()[i]), block(i).position()) << i;

    // A changed key (a session's mark) rebuilds.
    ASSERT_TRUE(ws.update_session(other, {{"mark_rx", "RX"}}).ok);
    sync();
    EXPECT_FALSE(first_block_kept());
    // The record was written with the old mark, yet shows the new one: while a session exists, its
    // rows follow its current settings.
    EXPECT_EQ(block(1).text(), QStringLiteral("08:05:09 aux RX b"));

    // Invalidating rebuilds too.
    mark_first_block();
    presenter->invalidate();
    sync();
    EXPECT_FALSE(first_block_kept());
}

TEST_F(ReaderPresenterTest, TrimmedRecordsAreCutFromTheFront)
{
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    view().show_time = false;
    for (int i = 0; i < 400; ++i)
        receive(dev, QByteArray::number(i) + "\r\n");
    // Puts the first 400 rows into the document. Without this pass there would be nothing to cut,
    // and the next one would just write the rows that are left.
    sync();
    for (int i = 400; i < 650; ++i)
        receive(dev, QByteArray::number(i) + "\r\n");
    // In all 650 records arrive and the limit is 500, so 150 must go. Block 150 is the one that
    // ends up first.
    const QTextBlock kept = reader->document()->findBlockByNumber(150);
    // A QTextBlock is a handle into the document, so the state set through this copy is found
    // again by block(0) after the cut.
    const_cast<QTextBlock&>(kept).setUserState(7);
    sync();
    ASSERT_EQ(blocks(), MAX_LINES_MIN);
    EXPECT_EQ(block(0).text(), QStringLiteral("dev in 150"));
    EXPECT_EQ(block(0).userState(), 7);  // cut, not rebuilt
    EXPECT_EQ(block(MAX_LINES_MIN - 1).text(), QStringLiteral("dev in 649"));
    ASSERT_EQ(presenter->rows().size(), std::size_t(MAX_LINES_MIN));
    for (int i : {0, 1, 250, MAX_LINES_MIN - 1})
        EXPECT_EQ(presenter->anchor_position(presenter->rows()[i]), block(i).position()) << i;
    // The id just before the first record left belongs to a trimmed one, and -1 says that no row
    // exists for it.
    EXPECT_EQ(presenter->prefix_size(view().records.front().id - 1), -1);

    // Everything trimmed at once empties the reader; the next record takes
    // the first paragraph.
    ASSERT_TRUE(ws.clear_window(view().id).ok);
    sync();
    EXPECT_EQ(text(), QString());
    receive(dev, "z\r\n");
    sync();
    EXPECT_EQ(text(), QStringLiteral("dev in z"));
    // The row must reuse the paragraph that an emptied document keeps; a paragraph added after it
    // would start at 1.
    EXPECT_EQ(presenter->anchor_position(presenter->rows().front()), 0);
}

TEST_F(ReaderPresenterTest, AFrameWhoseStartWasTrimmedShowsItsFullPrefixAgain)
{
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    ASSERT_TRUE(ws.update_session(dev, {{"frame_blank", true}}).ok);
    QByteArray frame;
    for (int i = 0; i < MAX_LINES_MIN; ++i)
        frame += QByteArray::number(i) + "\r\n";
    // One call delivers the whole frame, and it fills the window to its limit. Only row 0 then
    // carries a prefix in words; the rows after it start with blanks.
    receive(dev, frame);
    sync();
    EXPECT_TRUE(block(1).text().startsWith(u' '));
    receive(dev, "x\r\n", 5000);  // a new frame pushes the first row out
    sync();
    ASSERT_EQ(blocks(), MAX_LINES_MIN);
    // Row 0 is gone, so the record "1" now leads what is left of its frame. Its blanks must be
    // replaced by the prefix, along with the margin, spacer and direction tags checked below.
    EXPECT_EQ(block(0).text(), QStringLiteral("08:05:09 dev in 1"));
    EXPECT_TRUE(block(1).text().startsWith(u' '));
    const QTextBlockFormat first = block(0).blockFormat();
    EXPECT_DOUBLE_EQ(first.leftMargin(), advance(QStringLiteral("08:05:09 dev in ")) + padding());
    EXPECT_EQ(presenter->prefix_size(view().records.front().id), 16);
    EXPECT_TRUE(char_at(12).boolProperty(TAG_SPACER));
    EXPECT_EQ(char_at(13).stringProperty(TAG_DIRECTION), QStringLiteral("rx"));
    // Later rows still start where their anchors say.
    for (int i : {1, 2, MAX_LINES_MIN - 1})
        EXPECT_EQ(presenter->anchor_position(presenter->rows()[i]), block(i).position()) << i;
}

TEST_F(ReaderPresenterTest, ADeletedSessionsRecordsShowTheirFrozenNameAndMark)
{
    view().show_time = false;
    receive(other, "a\r\n");
    ws.mark_disconnected(other);
    const OpResult deleted = ws.delete_session(other);
    ASSERT_TRUE(deleted.ok) << deleted.code.toStdString();
    // The first pass comes after the deletion, so name and mark cannot be left over from a row
    // written while the session existed.
    sync();
    EXPECT_EQ(text(), QStringLiteral("aux rx a"));
}

TEST_F(ReaderPresenterTest, ScrollFollowsAutoScrollTrimsAndWindowSwitches)
{
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    for (int i = 0; i < 300; ++i)
        receive(dev, QByteArray::number(i) + "\r\n");
    sync();
    QScrollBar& bar = *reader->verticalScrollBar();
    EXPECT_EQ(bar.value(), bar.maximum());  // auto-scroll on by default
    EXPECT_GT(bar.maximum(), 0);

    view().autoscroll = false;
    bar.setValue(bar.maximum() / 2);
    const int middle = bar.value();
    const QTextCursor top = reader->cursorForPosition(QPoint(0, 0));
    const QString top_line = top.block().text();
    for (int i = 300; i < 600; ++i)  // 100 rows trimmed above the view
        receive(dev, QByteArray::number(i) + "\r\n");
    sync();
    // The rows cut above took their height with them, so the scroll value has to fall for the same
    // line to stay on top.
    EXPECT_LT(bar.value(), middle);
    // Every row lies below the one before it once the layout is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return layout_is_ordered(); }, 10000));
    // Qt lays out the rest of a long document on later turns of the event loop.
    const auto top_text = [&] { return reader->cursorForPosition(QPoint(0, 0)).block().text(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return top_text() == top_line; }, 10000)) << top_text().toStdString();

    // Another window and back: each keeps its own position.
    const int kept = bar.value();
    const QString second = ws.add_window().extra;
    // Must run before the sync that switches windows. The reader has one scroll bar, and the next
    // sync sets it for the other window.
    presenter->remember_scroll();
    presenter->sync(ws.window(second), choose_font(), QStringLiteral("en"));
    EXPECT_EQ(text(), QString());
    presenter->remember_scroll();
    // Goes back to the first window, since view() is the front of the list and the new window was
    // added behind it.
    sync();
    EXPECT_EQ(bar.value(), kept);
}

TEST_F(ReaderPresenterTest, AViewScrolledUpKeepsItsRowsWhileWrappedRowsAreTrimmedAbove)
{
    // Every third row wraps onto three lines of wide characters, which the
    // layout can only estimate until it measures them.
    ASSERT_TRUE(ws.set_max_lines(2048).ok);
    int seq = 0;
    const auto pass = [&](int rows) {
        QByteArray bytes;
        for (int i = 0; i < rows; ++i, ++seq) {
            bytes += "line " + QByteArray::number(seq);
            bytes += seq % 3 == 0 ? " " + QString(75, QChar(0x5BBD)).toUtf8() + "\r\n"
                                  : QByteArray(" plain\r\n");
        }
        receive(dev, bytes);
        sync();
        // Paints at once, so the rows in view are measured before the next pass trims and appends.
        reader->viewport()->repaint();
    };
    // Brings in 3000 records against a limit of 2048. The window is therefore full before the view
    // is scrolled up, and from then on each new row pushes out an old one.
    for (int k = 0; k < 60; ++k)
        pass(50);
    view().autoscroll = false;
    QScrollBar& bar = *reader->verticalScrollBar();
    bar.setValue(bar.maximum() - 600);
    reader->viewport()->repaint();
    const auto top_line = [&] {
        const QString text = reader->cursorForPosition(QPoint(0, 0)).block().text();
        return text.mid(text.indexOf(u"line")).section(u' ', 0, 1);
    };
    const QString shown = top_line();
    for (int k = 0; k < 12; ++k) {
        pass(20);  // 20 rows trimmed above the view each time
        ASSERT_EQ(top_line().toStdString(), shown.toStdString()) << "pass " << k;
    }
}

TEST_F(ReaderPresenterTest, PassAfterPassTheLayoutStaysWholeBeneathTheTrims)
{
    // Passes come faster than Qt finishes laying out a long document; a trim
    // while that is unfinished must not leave rows at stale places.
    ASSERT_TRUE(ws.set_max_lines(MAX_LINES_MIN).ok);
    view().autoscroll = false;
    int seq = 0;
    // Twelve passes of 120 rows make 1440 records, of which 500 stay. Trims start in the fifth
    // pass, and there is no wait for the layout between passes.
    for (int pass = 0; pass < 12; ++pass) {
        for (int i = 0; i < 120; ++i, ++seq)
            receive(dev, QByteArray::number(seq) + "\r\n");
        sync();
    }
    ASSERT_EQ(blocks(), MAX_LINES_MIN);
    EXPECT_TRUE(QTest::qWaitFor([&] { return layout_is_ordered(); }, 10000));
    QAbstractTextDocumentLayout& layout = *reader->document()->documentLayout();
    const QRectF last = layout.blockBoundingRect(reader->document()->lastBlock());
    EXPECT_NEAR(layout.documentSize().height(), last.bottom() + reader->document()->documentMargin(), 1.0);
    // Each row is a short number on one line, so the rows are equally high and the whole must be
    // 500 times the first. A gap or an overlap would break that sum.
    EXPECT_NEAR(last.bottom() - layout.blockBoundingRect(block(0)).top(),
                MAX_LINES_MIN * layout.blockBoundingRect(block(0)).height(), 1.0);
}

TEST_F(ReaderPresenterTest, ARebuildOfTheSameWindowKeepsTheSelection)
{
    view().autoscroll = false;
    receive(dev, "hello\r\nworld\r\n");
    sync();
    QTextCursor selection(reader->document());
    selection.setPosition(3);
    selection.setPosition(20, QTextCursor::KeepAnchor);
    reader->setTextCursor(selection);
    view().show_time = false;
    presenter->invalidate();
    sync();
    // The selection is kept by position, not by the words it covered. Position 20 lay inside
    // "hello" while the time was shown. Without it the first row is 12 characters long and the
    // second starts at 13, so 20 is now the start of "world". Both numbers still exist in the
    // shorter text, which the check needs.
    EXPECT_EQ(reader->textCursor().anchor(), 3);
    EXPECT_EQ(reader->textCursor().position(), 20);
}

TEST_F(ReaderPresenterTest, AFontSizeChangeKeepsTheRowsAligned)
{
    ASSERT_TRUE(ws.update_session(dev, {{"frame_blank", true}}).ok);
    // The second row continues the frame and so has blanks for a prefix, while the other session's
    // row has a prefix of its own. The resize must realign both kinds.
    receive(dev, "a\r\nb\r\n");
    receive(other, "c\r\n", 1000);
    sync();
    const int small_padding = padding();
    const QFont bigger = mono_font(choose_font(), 16);
    presenter->resize_font(bigger, true);
    const QFontMetricsF metrics(bigger);
    // Asked for with the new font, because the padding depends on the font's size.
    const int big_padding = reader->direction_padding(bigger);
    EXPECT_GT(big_padding, small_padding);
    const QTextBlockFormat first = block(0).blockFormat();
    const qreal width = metrics.horizontalAdvance(QStringLiteral("08:05:09 dev in ")) + big_padding;
    EXPECT_DOUBLE_EQ(first.leftMargin(), width);
    EXPECT_DOUBLE_EQ(first.textIndent(), -width);
    EXPECT_EQ(first.intProperty(TAG_PADDING), big_padding);
    const QString blanks = block(1).text().chopped(1);
    EXPECT_DOUBLE_EQ(block(1).blockFormat().leftMargin(), metrics.horizontalAdvance(blanks) + big_padding);
    EXPECT_DOUBLE_EQ(block(2).blockFormat().leftMargin(),
                     metrics.horizontalAdvance(QStringLiteral("08:05:09 aux rx ")) + big_padding);
    // The spacer's width is stored in the text itself as letter spacing, so it must be rewritten
    // with the margins or the two would no longer match.
    EXPECT_EQ(char_at(12).fontLetterSpacing(), big_padding);
    EXPECT_EQ(reader->document()->defaultFont().pointSize(), 16);
}

TEST_F(ReaderPresenterTest, AFontSizeChangeKeepsTheTopLineAndTheSelection)
{
    view().autoscroll = false;
    for (int i = 0; i < 200; ++i)
        receive(dev, QByteArray::number(i) + "\r\n");
    sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return layout_is_ordered(); }, 10000));
    QTextCursor selection(reader->document());
    selection.setPosition(block(3).position());
    selection.setPosition(block(5).position() + 2, QTextCursor::KeepAnchor);
    reader->setTextCursor(selection);  // scrolls to it, so before the scroll value
    QScrollBar& bar = *reader->verticalScrollBar();
    bar.setValue(bar.maximum() / 2);
    const auto top_text = [&] { return reader->cursorForPosition(QPoint(0, 0)).block().text(); };
    const QString top_line = top_text();

    // With false the view must hold its top line. Rows change height with the font, so the old
    // scroll value would show another row.
    presenter->resize_font(mono_font(choose_font(), 15), false);
    EXPECT_EQ(top_text(), top_line);
    // The resize changes no text, so the blocks looked up now start where they did when the
    // selection was made.
    EXPECT_EQ(reader->textCursor().anchor(), block(3).position());
    EXPECT_EQ(reader->textCursor().position(), block(5).position() + 2);

    // With true the view goes to the end instead of holding the top line.
    presenter->resize_font(mono_font(choose_font(), 9), true);
    EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(ReaderPresenterTest, NoWindowEmptiesTheReader)
{
    receive(dev, "a\r\n");
    sync();
    presenter->sync(nullptr, choose_font(), QStringLiteral("en"));
    EXPECT_EQ(text(), QString());
    // Only the reader was emptied. The record is still in the workspace, so the next pass with the
    // window writes it again.
    sync();
    EXPECT_EQ(text(), QStringLiteral("08:05:09 dev in a"));
}

}  // namespace
}  // namespace nv::test
