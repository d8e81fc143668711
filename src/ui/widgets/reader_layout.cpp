/*
 * Keeps one row per text block with a top, a height and a flag telling a measured height from an
 * estimated one. A document change replaces the rows of the edited span with estimates, recomputes
 * the tops below, then measures rows from the end until the tail height is filled. Painting, hit
 * testing and block rectangles measure further rows as they need them, through const calls. Such a
 * measurement can change the document size, which is then announced later from the event loop,
 * while document changes and a new tail height announce it at once.
 */
#include "ui/widgets/reader_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace nv {

namespace {

// The line width of a layout that does not wrap.
constexpr qreal UNWRAPPED = 1e7;

qreal left_edge(const QTextBlockFormat& format, const QTextDocument& document)
{
    return format.leftMargin() + format.indent() * document.indentWidth();
}

QList<QTextLayout::FormatRange> block_selections(const QTextBlock& block, const QTextLayout& text,
                                                 const QAbstractTextDocumentLayout::PaintContext& context)
{
    QList<QTextLayout::FormatRange> ranges;
    const int position = block.position();
    const int length = block.length();
    for (const QAbstractTextDocumentLayout::Selection& selection : context.selections) {
        const QTextCursor& cursor = selection.cursor;
        const int start = cursor.selectionStart() - position;
        const int end = cursor.selectionEnd() - position;
        // In a block at position 100 with length 11, a selection from 95 to 105 gives start -5 and
        // end 5, so the range {-5, 10} goes on unclipped. A selection that ends at 100 gives end 0
        // and is left out.
        if (start < length && end > 0 && end > start) {
            ranges.append({start, end - start, selection.format});
        } else if (!cursor.hasSelection() && selection.format.hasProperty(QTextFormat::FullWidthSelection)
                   && block.contains(cursor.position())) {
            // A full-width selection needs only a position to name its line.
            const QTextLine line = text.lineForTextPosition(cursor.position() - position);
            QTextLayout::FormatRange range{line.textStart(), line.textLength(), selection.format};
            if (range.start + range.length == length - 1)
                ++range.length;  // the paragraph end
            ranges.append(range);
        }
    }
    return ranges;
}

}  // namespace

ReaderLayout::ReaderLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {}

qreal ReaderLayout::page_width() const { return document()->pageSize().width(); }

qreal ReaderLayout::estimate(const QTextBlock& block) const
{
    if (!block.isVisible())
        return 0;
    const QTextBlockFormat format = block.blockFormat();
    const qreal margins = format.topMargin() + format.bottomMargin();
    const qreal page = page_width();
    if (page <= 0)
        return line_height_ + margins;
    const qreal width = page - 2 * document()->documentMargin() - left_edge(format, *document())
                        - format.rightMargin();
    // The block length counts the paragraph separator, hence the minus one. A negative indent
    // widens the first line and so leaves less text to wrap: 200 characters of 7 px with an indent
    // of -100 make 1300 px, which is 3 lines at a width of 600.
    const qreal text = (block.length() - 1) * char_width_ + std::min<qreal>(0, format.textIndent());
    const int lines = width > 0 ? std::max(1, static_cast<int>(std::ceil(text / width))) : 1;
    return lines * line_height_ + margins;
}

// Leaves row.top alone, so a caller that gets true has to move the tops of the rows below. A
// hidden block skips the shaping and becomes exact at height 0.
bool ReaderLayout::lay_out(const QTextBlock& block, Row& row) const
{
    QTextLayout* text = block.layout();
    const QTextBlockFormat format = block.blockFormat();
    qreal height = 0;
    if (block.isVisible()) {
        QTextOption option = document()->defaultTextOption();
        option.setTextDirection(block.textDirection());
        if (format.hasProperty(QTextFormat::BlockAlignment))
            option.setAlignment(format.alignment());
        const qreal page = page_width();
        const bool wrap = page > 0 && !format.nonBreakableLines();
        if (!wrap)
            option.setWrapMode(QTextOption::ManualWrap);
        text->setTextOption(option);
        // Keep the shaped glyphs: drawing, the badges and cursor rectangles
        // would shape the row again at every paint. Only rows that were
        // drawn or measured hold them.
        text->setCacheEnabled(true);

        const qreal left = left_edge(format, *document());
        const qreal width = wrap ? page - 2 * document()->documentMargin() - left - format.rightMargin()
                                 : UNWRAPPED;
        qreal y = format.topMargin();
        text->beginLayout();
        for (QTextLine line = text->createLine(); line.isValid(); line = text->createLine()) {
            line.setLeadingIncluded(true);
            const qreal indent = line.lineNumber() == 0 ? format.textIndent() : 0;
            line.setLineWidth(std::max<qreal>(0, width - indent));
            // Line positions are relative to the row's top and leave out the document margin; both
            // are added through the layout's position when the block is drawn or measured.
            line.setPosition(QPointF(left + indent, y));
            y += line.height();
        }
        text->endLayout();
        // Later estimates build on this height. A row of several lines is no use here, as its
        // total is not the height of one line.
        if (text->lineCount() == 1)
            line_height_ = y - format.topMargin();
        height = y + format.bottomMargin();
    }
    row.exact = true;
    row.revision = block.revision();
    row.format = block.blockFormatIndex();
    row.length = block.length();
    return std::exchange(row.height, height) != height;
}

// A row that is only estimated never matches, so it cannot be put back as a measured one.
bool ReaderLayout::unchanged(const Row& row, const QTextBlock& block)
{
    return row.exact && row.revision == block.revision() && row.format == block.blockFormatIndex()
           && row.length == block.length();
}

// The index must already be within the rows. A new height moves only what lies below it, so the
// row's own top stays valid.
void ReaderLayout::make_exact(int index, const QTextBlock& block) const
{
    if (rows_[index].exact)
        return;
    if (lay_out(block, rows_[index])) {
        retop_from(index + 1);
        note_size_change();
    }
}

// The rows before the index must have correct tops. With a margin of 4, heights of 20, 40 and 20
// give tops of 4, 24 and 64. An index just past the last row changes nothing.
void ReaderLayout::retop_from(int index) const
{
    qreal top = index == 0 ? document()->documentMargin() : rows_[index - 1].top + rows_[index - 1].height;
    for (auto row = rows_.begin() + index; row != rows_.end(); ++row) {
        row->top = top;
        top += row->height;
    }
}

void ReaderLayout::reset_rows()
{
    rows_.assign(document()->blockCount(), Row{});
    auto row = rows_.begin();
    for (QTextBlock block = document()->begin(); block.isValid() && row != rows_.end(); block = block.next())
        (row++)->height = estimate(block);
    retop_from(0);
}

// Walks up from the last row, so the last index noted is the topmost row that changed, and one
// pass over the tops is enough. With a tail of 100 and rows of 40 it stops after three rows (120).
// A tail of 0 still measures the last row. The size is not announced here: callers do that
// afterwards.
void ReaderLayout::lay_out_tail()
{
    int changed = -1;
    qreal filled = 0;
    QTextBlock block = document()->lastBlock();
    for (int index = static_cast<int>(rows_.size()) - 1; index >= 0 && block.isValid();
         --index, block = block.previous()) {
        Row& row = rows_[index];
        if (!row.exact && lay_out(block, row))
            changed = index;
        filled += row.height;
        if (filled >= tail_height_)
            break;
    }
    if (changed >= 0)
        retop_from(changed);
}

void ReaderLayout::documentChanged(int from, int removed, int added)
{
    QTextDocument& doc = *document();
    const QFontMetricsF metrics(doc.defaultFont());
    char_width_ = metrics.averageCharWidth();
    if (line_height_ <= 0)
        line_height_ = std::ceil(metrics.height());

    const int count = doc.blockCount();
    QTextBlock first = doc.findBlock(from);
    QTextBlock last = doc.findBlock(from + added);
    if (!first.isValid())
        first = doc.lastBlock();
    if (!last.isValid())
        last = doc.lastBlock();
    // The blocks [begin, end) of the changed text replace the rows
    // [begin, old_end) of before the change.
    const int begin = first.blockNumber();
    const int end = last.blockNumber() + 1;
    // The blocks are already those of after the change while the rows are still the old ones, so
    // the difference in count gives the old span. If block 4 of 10 becomes three blocks, count is
    // 12, begin 4 and end 7, and old_end is 7 - 2 = 5: one old row gives way to three.
    const int old_end = end - (count - static_cast<int>(rows_.size()));
    if (rows_.empty() || old_end <= begin || old_end > static_cast<int>(rows_.size())) {
        reset_rows();
    } else {
        // Only a pure insertion or removal can leave a block as it was: the
        // block it starts in when text comes after it (an append), the block
        // it ends before when the text before it goes (a trim at the front).
        // Qt's notices of a new width or font name the whole document.
        const bool whole = from == 0 && removed == 0 && added >= doc.characterCount();
        // A notice of a new width also has removed == 0. Taken for an insertion, it would put back
        // the first row with the height it had at the old width, since its revision, format and
        // length still match.
        const bool inserted = !whole && removed == 0 && added > 0;
        const bool cut = added == 0 && removed > 0;
        const Row old_first = rows_[begin];
        const Row old_last = rows_[old_end - 1];
        rows_.erase(rows_.begin() + begin, rows_.begin() + old_end);
        rows_.insert(rows_.begin() + begin, end - begin, Row{});
        int index = begin;
        for (QTextBlock block = first; block.isValid() && index < end; block = block.next())
            rows_[index++].height = estimate(block);
        if (inserted && unchanged(old_first, first))
            rows_[begin] = old_first;
        if (cut && unchanged(old_last, last))
            rows_[end - 1] = old_last;
        // The first row is measured by whatever looks at the caret's block
        // (a read-only reader's caret rests at the start), and a row that
        // first gets its real height above the view moves the view: it gets
        // it here, as the rows before it go.
        if (cut && begin == 0 && !rows_.front().exact)
            lay_out(first, rows_.front());
        // Rows put back above still carry their old tops, which this pass overwrites.
        retop_from(begin);
    }
    lay_out_tail();
    report_size();
    Q_EMIT update();
}

void ReaderLayout::set_tail_height(qreal height)
{
    if (height == tail_height_)
        return;
    tail_height_ = height;
    lay_out_tail();
    report_size();
}

int ReaderLayout::exact_rows() const
{
    return static_cast<int>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.exact; }));
}

// Finds the first row whose top lies below y and steps back one. With tops 4, 24 and 64, y = 30
// gives row 1, and y = 0 would give -1 and is clamped to 0. Of rows that share a top, as a hidden
// row and the next one do, the last is chosen. Without rows the answer is still 0, so callers
// check for that first.
int ReaderLayout::row_at(qreal y) const
{
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), y,
                                        [](qreal at, const Row& row) { return at < row.top; });
    return std::max(0, static_cast<int>(after - rows_.begin()) - 1);
}

qreal ReaderLayout::content_bottom() const
{
    const qreal margin = document()->documentMargin();
    return rows_.empty() ? 2 * margin : rows_.back().top + rows_.back().height + margin;
}

QSizeF ReaderLayout::documentSize() const { return {std::max<qreal>(0, page_width()), content_bottom()}; }

QRectF ReaderLayout::frameBoundingRect(QTextFrame* frame) const
{
    return frame == document()->rootFrame() ? QRectF(QPointF(0, 0), documentSize()) : QRectF();
}

QRectF ReaderLayout::blockBoundingRect(const QTextBlock& block) const
{
    const int index = block.isValid() ? block.blockNumber() : -1;
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return {};
    make_exact(index, block);
    const Row& row = rows_[index];
    QTextLayout* text = block.layout();
    const QPointF origin(document()->documentMargin(), row.top);
    // Besides the rectangle, the caller gets a layout that is shaped and placed in document
    // coordinates; hitTest relies on the shaping before it reads any line.
    text->setPosition(origin);
    return {origin, QSizeF(std::max<qreal>(0, text->boundingRect().right()), row.height)};
}

int ReaderLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const
{
    if (rows_.empty())
        return -1;
    const int index = row_at(point.y());
    const QTextBlock block = document()->findBlockByNumber(index);
    const QRectF bounds = blockBoundingRect(block);
    const QTextLayout& text = *block.layout();
    const QPointF local = point - bounds.topLeft();
    const bool exact = accuracy == Qt::ExactHit;
    if (text.lineCount() == 0)
        return exact ? -1 : block.position();
    // Stands when the point is below all lines, as in the bottom margin or when measuring has just
    // made the row shorter than its estimate.
    QTextLine line = text.lineAt(text.lineCount() - 1);
    for (int i = 0; i < text.lineCount(); ++i) {
        if (local.y() < text.lineAt(i).y() + text.lineAt(i).height()) {
            line = text.lineAt(i);
            break;
        }
    }
    if (exact
        && (local.y() < line.y() || local.y() >= line.y() + line.height() || local.x() < line.x()
            || local.x() > line.x() + line.naturalTextWidth()))
        return -1;
    return block.position() + line.xToCursor(local.x());
}

void ReaderLayout::draw(QPainter* painter, const PaintContext& context)
{
    if (rows_.empty())
        return;
    const QRectF& clip = context.clip;
    const qreal top = clip.isValid() ? clip.top() : 0;
    const qreal bottom = clip.isValid() ? clip.bottom() : content_bottom();
    const qreal margin = document()->documentMargin();
    painter->setPen(context.palette.color(QPalette::Text));

    int index = row_at(top);
    qreal y = rows_[index].top;
    bool moved = false;
    // Rows laid out on the way down move the rows after them, which are
    // placed from the running top as they come.
    for (QTextBlock block = document()->findBlockByNumber(index);
         block.isValid() && index < static_cast<int>(rows_.size()) && y <= bottom;
         block = block.next(), ++index) {
        Row& row = rows_[index];
        row.top = y;
        // lay_out has to come first in this expression: with moved in front, the short circuit
        // would leave the later rows unshaped once one row had changed its height.
        if (!row.exact)
            moved = lay_out(block, row) || moved;
        y += row.height;
        if (!block.isVisible())
            continue;
        QTextLayout& text = *block.layout();
        text.setPosition(QPointF(margin, row.top));
        const QBrush background = block.blockFormat().background();
        if (background.style() != Qt::NoBrush)
            painter->fillRect(QRectF(margin, row.top, text.boundingRect().right(), row.height), background);
        text.draw(painter, QPointF(), block_selections(block, text, context), clip);
        const int cursor = context.cursorPosition - block.position();
        if (cursor >= 0 && cursor < block.length())
            text.drawCursor(painter, QPointF(), cursor);
    }
    // The loop has already placed the rows it visited, so index is now the first row that still
    // has an old top, or one past the end.
    if (moved) {
        retop_from(index);
        note_size_change();
    }
}

// The callers are in the middle of painting or measuring, where a size signal could make the view
// scroll or resize under them. The flag folds several new heights into one queued call, and Qt
// drops that call if the layout is destroyed first.
void ReaderLayout::note_size_change() const
{
    if (std::exchange(size_pending_, true))
        return;
    auto* self = const_cast<ReaderLayout*>(this);
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->report_size();
            Q_EMIT self->update();
        },
        Qt::QueuedConnection);
}

void ReaderLayout::report_size()
{
    // Cleared before the signal, so a measurement made by a receiver can queue a report of its
    // own. If a direct report overtakes a queued one, the queued call finds the size unchanged and
    // only repaints.
    size_pending_ = false;
    const QSizeF size = documentSize();
    if (size != reported_) {
        reported_ = size;
        Q_EMIT documentSizeChanged(size);
    }
}

}  // namespace nv
