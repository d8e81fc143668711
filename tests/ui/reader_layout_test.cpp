// The reader's own document layout: rows placed as Qt's layout places them,
// laid out only where they are drawn, hit, measured or fill the last screen,
// and a front trim or an append that keeps every other row where it was.
#include "ui/widgets/reader_layout.h"

#include "ui/appearance/fonts.h"
#include "ui/widgets/direction_reader.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

namespace nv {
namespace {

// Compares a document on ReaderLayout with one on Qt's default layout, and counts how many rows
// the former has really measured. The helpers give both documents the same settings and rows, so a
// difference in place, height or line break comes from the layout. The tests on laziness read
// exact_rows() around an append, a draw or a cut. Asking for a block's rectangle measures that
// block and can raise the count, so the order of these calls is part of each test.
constexpr qreal PAGE = 420;
constexpr int MARGIN = 12;

struct Row {
    QString text;
    qreal left = 0;    // block left margin
    qreal indent = 0;  // first-line indent
};

// A reader row: a prefix as wide as `left` hangs left of the text.
Row prefixed(const QString& text, qreal left = 90) { return {text, left, -left}; }

// Numbered words make the text differ along its length, and the last one may be cut: 8 characters
// need two words, "word0 word1 ", and give "word0 wo". A count of 0 gives an empty string.
QString long_text(int characters)
{
    QString text;
    for (int i = 0; text.size() < characters; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    return text.left(characters);
}

void append(QTextDocument& document, const Row& row)
{
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat format;
    format.setLeftMargin(row.left);
    format.setTextIndent(row.indent);
    // A new document already holds one empty block, so the first row formats that one instead of
    // adding a second. The document still counts as empty after a row without text, so the first
    // row given must have some.
    if (document.isEmpty())
        cursor.setBlockFormat(format);
    else
        cursor.insertBlock(format);
    cursor.insertText(row.text);
}

// Rows appended in one edit, as the presenter writes a pass.
void append_all(QTextDocument& document, const std::vector<Row>& rows)
{
    QTextCursor edit(&document);
    // Qt tells the layout about the change when the outermost edit block ends, so the rows reach
    // it as one change and not one by one.
    edit.beginEditBlock();
    for (const Row& row : rows)
        append(document, row);
    edit.endEditBlock();
}

// Both sides of a comparison must pass through here, since font, margin, wrap mode and width each
// change where lines break. The height of -1 sets no page height, so rows run on without page
// breaks.
void prepare(QTextDocument& document)
{
    document.setDefaultFont(mono_font(choose_font(), 11));
    document.setDocumentMargin(MARGIN);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    document.setDefaultTextOption(option);
    document.setPageSize(QSizeF(PAGE, -1));
}

// A document on the reader's layout.
std::unique_ptr<QTextDocument> reader_document(qreal tail = 0)
{
    auto document = std::make_unique<QTextDocument>();
    auto* layout = new ReaderLayout(document.get());
    layout->set_tail_height(tail);
    document->setDocumentLayout(layout);
    prepare(*document);
    return document;
}

// The cast is not checked, so the document must be one that carries a ReaderLayout, as
// reader_document() returns.
ReaderLayout& layout_of(QTextDocument& document)
{
    return *qobject_cast<ReaderLayout*>(document.documentLayout());
}

void draw(QTextDocument& document, const QRectF& clip)
{
    // The painter is not shifted, so the image has to reach from the top of the document down to
    // the end of the clip. Its pixels are not looked at; the draw is there to make the layout
    // measure rows.
    QImage image(static_cast<int>(PAGE), static_cast<int>(clip.bottom()) + 1, QImage::Format_ARGB32);
    QPainter painter(&image);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    document.documentLayout()->draw(&painter, context);
}

// Every block touching the row before it and the document ending one margin
// below the last: the running sum has no gaps and no overlaps.
void expect_contiguous(QTextDocument& document)
{
    const QAbstractTextDocumentLayout& layout = *document.documentLayout();
    qreal bottom = MARGIN;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // This call makes the layout measure the block, so after the walk no row stands on an
        // estimate. A test that counts measured rows must read exact_rows() before it calls this
        // helper.
        const QRectF rect = layout.blockBoundingRect(block);
        ASSERT_DOUBLE_EQ(rect.top(), bottom) << "block " << block.blockNumber();
        bottom = rect.bottom();
    }
    EXPECT_DOUBLE_EQ(layout.documentSize().height(), bottom + MARGIN);
}

TEST(ReaderLayoutTest, PlacesRowsWhereQtsOwnLayoutPlacesThem)
{
    // One row for each case that places lines differently: short, wrapped, a first line indented
    // to the right, empty, wide and narrow characters mixed, and wrapped without a margin.
    const std::vector<Row> rows = {
        prefixed(QStringLiteral("boot ok")),
        prefixed(long_text(300)),
        {QStringLiteral("a leading row"), 40, 30},
        prefixed(QString()),
        prefixed(QStringLiteral("设备发来 mixed 宽字符 text that wraps ") + long_text(90)),
        {long_text(120), 0, 0},
    };
    QTextDocument qt;
    prepare(qt);
    const auto ours = reader_document();
    for (const Row& row : rows) {
        append(qt, row);
        append(*ours, row);
    }
    ASSERT_EQ(ours->blockCount(), qt.blockCount());
    for (int number = 0; number < qt.blockCount(); ++number) {
        const QTextBlock theirs = qt.findBlockByNumber(number);
        const QTextBlock mine = ours->findBlockByNumber(number);
        const QRectF expected = qt.documentLayout()->blockBoundingRect(theirs);
        const QRectF got = ours->documentLayout()->blockBoundingRect(mine);
        EXPECT_NEAR(got.top(), expected.top(), 0.5) << "block " << number;
        EXPECT_NEAR(got.height(), expected.height(), 0.5) << "block " << number;
        EXPECT_DOUBLE_EQ(got.left(), expected.left()) << "block " << number;
        // Stops the test on a mismatch, because the loop below asks both layouts for the same line
        // numbers. The rectangles above were asked for first, so the lines exist by now.
        ASSERT_EQ(mine.layout()->lineCount(), theirs.layout()->lineCount()) << "block " << number;
        for (int i = 0; i < theirs.layout()->lineCount(); ++i) {
            const QTextLine a = theirs.layout()->lineAt(i);
            const QTextLine b = mine.layout()->lineAt(i);
            EXPECT_EQ(b.textStart(), a.textStart()) << "block " << number << " line " << i;
            EXPECT_NEAR(b.x(), a.x(), 0.01) << "block " << number << " line " << i;
            EXPECT_NEAR(b.y(), a.y(), 0.5) << "block " << number << " line " << i;
        }
    }
    EXPECT_NEAR(ours->documentLayout()->documentSize().height(), qt.documentLayout()->documentSize().height(),
                0.5);
}

TEST(ReaderLayoutTest, LaysOutOnlyTheLastScreenAndWhatIsDrawn)
{
    const auto document = reader_document(200);
    std::vector<Row> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back(prefixed(QStringLiteral("line %1 ").arg(i) + long_text(i % 7 == 0 ? 200 : 40)));
    append_all(*document, rows);
    ReaderLayout& layout = layout_of(*document);
    // Read before a rectangle is asked for, so it counts just the rows that the append itself
    // measured.
    const int tail = layout.exact_rows();
    EXPECT_GE(tail, 3);
    EXPECT_LE(tail, 20) << "appending laid out rows nobody sees";
    const QRectF last = layout.blockBoundingRect(document->lastBlock());
    EXPECT_GE(layout.documentSize().height() - (last.bottom() + MARGIN), -0.01);

    // A screen in the middle: its rows and no others get their real height.
    const qreal middle = layout.documentSize().height() / 2;
    draw(*document, QRectF(0, middle, PAGE, 150));
    // Takes off the rows measured at the end of the document, which leaves those that the draw
    // added.
    const int drawn = layout.exact_rows() - tail;
    EXPECT_GE(drawn, 3);
    EXPECT_LE(drawn, 15);
    expect_contiguous(*document);
    EXPECT_EQ(layout.exact_rows(), document->blockCount());
}

TEST(ReaderLayoutTest, ReachesQtsHeightOnceEveryRowIsMeasured)
{
    QTextDocument qt;
    prepare(qt);
    const auto ours = reader_document();
    // The lengths run through 20 to 419, each once, because 37 and 400 share no factor: row 1 has
    // 57 characters, row 11 has 27.
    for (int i = 0; i < 400; ++i) {
        const Row row = prefixed(long_text(20 + (i * 37) % 400));
        append(qt, row);
        append(*ours, row);
    }
    expect_contiguous(*ours);
    // Allows half a pixel of rounding for each row, which is 200 pixels over the 400 rows.
    EXPECT_NEAR(ours->documentLayout()->documentSize().height(), qt.documentLayout()->documentSize().height(),
                0.5 * qt.blockCount());
}

TEST(ReaderLayoutTest, FrontTrimAndAppendKeepTheRealHeightsOfTheRowsBetween)
{
    const auto document = reader_document(120);
    std::vector<Row> rows;
    for (int i = 0; i < 600; ++i)
        rows.push_back(prefixed(long_text(i % 5 == 0 ? 180 : 30)));
    append_all(*document, rows);
    ReaderLayout& layout = layout_of(*document);
    draw(*document, QRectF(0, layout.documentSize().height() / 2, PAGE, 300));
    const int exact = layout.exact_rows();
    // Row 400 becomes row 300 once 100 rows are cut before it, which is why the later lookups use
    // 300.
    const QTextBlock watched = document->findBlockByNumber(400);
    const QRectF before = layout.blockBoundingRect(watched);

    // What the presenter does at a tick: cut 100 rows at the front, append 100.
    QTextCursor cut(document.get());
    // The new cursor stands at 0, so the selection ends exactly where row 100 starts and takes
    // whole rows with their separators.
    cut.setPosition(document->findBlockByNumber(100).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    const QRectF shifted = layout.blockBoundingRect(document->findBlockByNumber(300));
    append_all(*document, std::vector<Row>(100, prefixed(long_text(30))));

    EXPECT_EQ(document->blockCount(), 600);
    EXPECT_DOUBLE_EQ(shifted.height(), before.height());
    const QRectF after = layout.blockBoundingRect(document->findBlockByNumber(300));
    EXPECT_DOUBLE_EQ(after.top(), shifted.top()) << "an append moved the rows above it";
    // The rows drawn before kept their measure; only the new first row and
    // the new tail were measured again.
    EXPECT_GE(layout.exact_rows(), exact - 2);
    expect_contiguous(*document);
}

TEST(ReaderLayoutTest, ARowThatAnEditOnlyMovesKeepsItsMeasure)
{
    // Wide characters wrap sooner than an estimate from the average width
    // says, so a row measured again from scratch would change its height.
    const QString wide = QString(60, QChar(0x8BBE));
    const auto document = reader_document();
    append_all(*document, std::vector<Row>(50, prefixed(wide)));
    ReaderLayout& layout = layout_of(*document);
    const QRectF measured = layout.blockBoundingRect(document->findBlockByNumber(10));
    // Makes sure that the row wraps; on a single line an estimate could match the measure by
    // chance.
    ASSERT_GE(document->findBlockByNumber(10).layout()->lineCount(), 3);

    // A trim at the front: the first row left is the one measured.
    QTextCursor cut(document.get());
    // Cuts rows 0 to 9, so the measured row 10 becomes row 0 and its height decides where row 1
    // starts.
    cut.setPosition(document->findBlockByNumber(10).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    EXPECT_DOUBLE_EQ(layout.blockBoundingRect(document->findBlockByNumber(1)).top(),
                     MARGIN + measured.height());

    // An append: the row that was last keeps its measure, the new last is laid out.
    const int exact = layout.exact_rows();
    append_all(*document, std::vector<Row>(5, prefixed(wide)));
    // Of the five new rows only the last is measured. A rise of more than one would mean that old
    // rows lost their measure and were laid out again, or that the other new rows were too.
    EXPECT_EQ(layout.exact_rows(), exact + 1);
    expect_contiguous(*document);
}

TEST(ReaderLayoutTest, HitTestFindsThePositionUnderAPoint)
{
    const auto document = reader_document();
    append(*document, prefixed(QStringLiteral("first row")));
    append(*document, prefixed(long_text(260)));
    append(*document, {QStringLiteral("last"), 0, 0});
    const QAbstractTextDocumentLayout& layout = *document->documentLayout();
    const QTextBlock wrapped = document->findBlockByNumber(1);
    const QRectF rect = layout.blockBoundingRect(wrapped);
    ASSERT_GE(wrapped.layout()->lineCount(), 2);
    // Tries the first character, one inside the first line, one on the second line and the last
    // one. length() counts the block separator, so 260 characters give 261 and the last index is
    // 259.
    for (const int at : {0, 5, wrapped.layout()->lineAt(1).textStart() + 3, wrapped.length() - 2}) {
        const QTextLine line = wrapped.layout()->lineForTextPosition(at);
        // One pixel right of the character's left edge keeps the nearest cursor position at that
        // character and not at the next.
        const QPointF point(rect.left() + line.cursorToX(at) + 1, rect.top() + line.y() + line.height() / 2);
        EXPECT_EQ(layout.hitTest(point, Qt::FuzzyHit), wrapped.position() + at) << "at " << at;
        EXPECT_EQ(layout.hitTest(point, Qt::ExactHit), wrapped.position() + at) << "at " << at;
    }
    const QTextBlock last = document->lastBlock();
    const QRectF last_rect = layout.blockBoundingRect(last);
    const QPointF past_end(last_rect.left() + 300, last_rect.center().y());
    EXPECT_EQ(layout.hitTest(past_end, Qt::ExactHit), -1);
    EXPECT_EQ(layout.hitTest(past_end, Qt::FuzzyHit), last.position() + 4);
    EXPECT_EQ(layout.hitTest(QPointF(0, -50), Qt::FuzzyHit), 0);
    // The x of 0 lies left of the text, so a point far below the document gives the start of the
    // last row, not its end.
    EXPECT_EQ(layout.hitTest(QPointF(0, 1e6), Qt::FuzzyHit), last.position());
}

TEST(ReaderLayoutTest, AViewAtTheBottomShowsTheLastRowWhole)
{
    DirectionReader reader;
    reader.setReadOnly(true);
    reader.document()->setDefaultFont(mono_font(choose_font(), 11));
    reader.document()->setDocumentMargin(MARGIN);
    reader.resize(480, 300);
    reader.show();
    QScrollBar& bar = *reader.verticalScrollBar();
    for (int pass = 0; pass < 5; ++pass) {
        std::vector<Row> rows;
        for (int i = 0; i < 700; ++i)
            rows.push_back(prefixed(long_text(i % 3 == 0 ? 240 : 50)));
        append_all(*reader.document(), rows);
        // Jumps to the end by the range known now; the events processed next let the view paint
        // there before the position is checked.
        bar.setValue(bar.maximum());
        QApplication::processEvents();
        const QRectF last = reader.document()->documentLayout()->blockBoundingRect(
            reader.document()->lastBlock());
        // The document ends one margin below the last row. Less the scroll value, that end must
        // fall on the lower edge of the viewport.
        EXPECT_NEAR(last.bottom() + MARGIN - bar.value(), reader.viewport()->height(), 1.0)
            << "pass " << pass;
    }
    // Five passes write 3500 rows, so the limit shows that neither the appends nor the jumps to
    // the end measure the rows in between.
    EXPECT_LT(qobject_cast<ReaderLayout*>(reader.document()->documentLayout())->exact_rows(), 200);
}

}  // namespace
}  // namespace nv
