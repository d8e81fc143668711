#include "ui/widgets/direction_reader.h"

#include "ui/appearance/theme.h"
#include "ui/widgets/reader_layout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace nv {

namespace {

using Range = std::pair<int, int>;  // [start, end) in document positions

// The fragments of the block with TAG_SPACER that start before `limit`.
std::vector<Range> spacer_ranges(const QTextBlock& block, int limit)
{
    std::vector<Range> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.position() >= limit)
            break;
        if (fragment.charFormat().boolProperty(TAG_SPACER))
            ranges.emplace_back(fragment.position(), fragment.position() + fragment.length());
    }
    return ranges;
}

QTextCursor select(QTextDocument* document, Range range)
{
    QTextCursor cursor(document);
    cursor.setPosition(range.first);
    cursor.setPosition(range.second, QTextCursor::KeepAnchor);
    return cursor;
}

// Gives every block its natural prefix width back: the left margin and, on a
// block that is not leading, the indent lose the padding; spacers lose their
// letter spacing. Returns whether anything changed.
bool strip_badge_room(QTextDocument& document)
{
    bool changed = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(TAG_PADDING) || format.hasProperty(TAG_LEADING)) {
            const qreal padding = format.property(TAG_PADDING).toReal();
            if (padding != 0) {
                format.setLeftMargin(format.leftMargin() - padding);
                if (!format.boolProperty(TAG_LEADING))
                    format.setTextIndent(format.textIndent() + padding);
            }
            format.clearProperty(TAG_PADDING);
            format.clearProperty(TAG_LEADING);
            QTextCursor(block).setBlockFormat(format);
            changed = true;
        }
        for (const Range& range : spacer_ranges(block, block.position() + block.length())) {
            QTextCursor cursor = select(&document, range);
            QTextCharFormat plain = cursor.charFormat();
            plain.clearProperty(QTextFormat::FontLetterSpacing);
            plain.clearProperty(QTextFormat::FontLetterSpacingType);
            plain.clearProperty(TAG_SPACER);
            cursor.setCharFormat(plain);
            changed = true;
        }
    }
    return changed;
}

// round(share x colour + (1 - share) x surface) per channel.
QColor blend(const QColor& colour, const QColor& surface, double share)
{
    const auto mix = [share](int a, int b) {
        return static_cast<int>(std::nearbyint(share * a + (1.0 - share) * b));
    };
    return QColor(mix(colour.red(), surface.red()), mix(colour.green(), surface.green()),
                  mix(colour.blue(), surface.blue()));
}

bool selection_touches(const QTextCursor& cursor, int start, int end)
{
    // The characters right before and after the mark count as well: a
    // selection that reaches them would show under the badge's edges.
    return cursor.hasSelection() && cursor.selectionStart() < end + 1 && cursor.selectionEnd() > start - 1;
}

}  // namespace

// A direction mark that gets a badge, in viewport coordinates.
struct DirectionReader::Mark {
    bool sent;
    QString text;
    QRectF first;  // the cursor rectangle at the mark's start
    qreal last_x;  // the cursor's x at the mark's end, on the same line
};

DirectionReader::DirectionReader(QWidget* parent) : QTextEdit(parent)
{
    document()->setDocumentLayout(new ReaderLayout(document()));
    // Badges hide under a selection, so they must follow it.
    connect(this, &QTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
}

void DirectionReader::set_badges_enabled(bool on)
{
    if (on == badges_enabled_)
        return;
    badges_enabled_ = on;
    viewport()->update();
}

int DirectionReader::direction_padding(const std::optional<QFont>& font) const
{
    return QFontMetrics(font.value_or(document()->defaultFont())).height();
}

int DirectionReader::update_prefix_spacing(const QTextCursor& prefix, const QFont& font)
{
    if (!prefix.hasSelection())
        return 0;
    const int padding = direction_padding(font);
    const QTextBlock block = document()->findBlock(prefix.position());
    const bool leading = block.blockFormat().boolProperty(TAG_LEADING);
    const std::vector<Range> spacers = spacer_ranges(block, prefix.selectionEnd());
    if (!leading && spacers.empty())
        return 0;

    QTextCharFormat spacing;
    spacing.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    spacing.setFontLetterSpacing(padding);
    for (const Range& range : spacers)
        select(document(), range).mergeCharFormat(spacing);
    QTextBlockFormat room;
    room.setProperty(TAG_PADDING, padding);
    QTextCursor(block).mergeBlockFormat(room);
    return padding;
}

QMimeData* DirectionReader::createMimeDataFromSelection() const
{
    QMimeData* own = QTextEdit::createMimeDataFromSelection();
    if (!badges_enabled_ || own == nullptr)
        return own;
    QTextDocument copy;
    copy.setDefaultFont(document()->defaultFont());
    QTextCursor(&copy).insertFragment(textCursor().selection());
    if (!strip_badge_room(copy))
        return own;
    // Only plain and rich text: Qt's other rich forms would still carry the
    // badge room.
    auto* data = new QMimeData;
    data->setText(own->text());
    data->setHtml(copy.toHtml());
    delete own;
    return data;
}

void DirectionReader::resizeEvent(QResizeEvent* event)
{
    // The rows that fill the viewport at the bottom are always laid out, so a
    // view that follows the stream never shows an estimated height.
    if (auto* layout = qobject_cast<ReaderLayout*>(document()->documentLayout()))
        layout->set_tail_height(viewport()->height());
    QTextEdit::resizeEvent(event);
}

void DirectionReader::paintEvent(QPaintEvent* event)
{
    QTextEdit::paintEvent(event);
    if (!badges_enabled_)
        return;
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    painter.setRenderHint(QPainter::Antialiasing);
    paint_badges(painter);
}

void DirectionReader::paint_badges(QPainter& painter) const
{
    // Only the blocks in view: the document may hold thousands of records.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const int bottom = viewport()->height();
    for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block).translated(offset);
        if (rect.top() > bottom)
            break;
        paint_block_badges(painter, block, rect.topLeft());
    }
}

void DirectionReader::paint_block_badges(QPainter& painter, const QTextBlock& block, QPointF origin) const
{
    const QTextLayout* text = block.layout();
    const bool leading = block.blockFormat().boolProperty(TAG_LEADING);
    bool spacer_before = false;  // the fragment before the current one ends in a spacer
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat format = fragment.charFormat();
        const bool after_spacer = std::exchange(spacer_before, format.boolProperty(TAG_SPACER));
        if (!format.hasProperty(TAG_DIRECTION))
            continue;
        const int start = fragment.position();
        const int end = start + fragment.length();
        if (touches_selection(start, end))
            continue;
        const int at = start - block.position();
        const QTextLine line = text->lineForTextPosition(at);
        if (!line.isValid()
            || text->lineForTextPosition(at + fragment.length() - 1).lineNumber() != line.lineNumber())
            continue;  // the mark wraps
        // A badge goes only where its room was reserved: by the indent of a
        // leading block, else by the spacer right before the mark, on its line.
        if (!leading && !(after_spacer && at - 1 >= line.textStart()))
            continue;
        const QRectF first(origin.x() + line.cursorToX(at), origin.y() + line.y(), 1, line.height());
        paint_badge(painter, {format.stringProperty(TAG_DIRECTION) == u"tx", fragment.text(), first,
                              origin.x() + line.cursorToX(at + fragment.length())});
    }
}

bool DirectionReader::touches_selection(int start, int end) const
{
    if (selection_touches(textCursor(), start, end))
        return true;
    const QList<ExtraSelection> extras = extraSelections();
    return std::any_of(extras.begin(), extras.end(), [&](const ExtraSelection& extra) {
        return selection_touches(extra.cursor, start, end);
    });
}

void DirectionReader::paint_badge(QPainter& painter, const Mark& mark) const
{
    const Tokens& theme = tokens();
    const QColor colour = mark.sent ? theme.direction_tx : theme.direction_rx;
    const QFont font = document()->defaultFont();
    const qreal s = direction_padding();
    const QRectF& first = mark.first;

    const QRectF badge(first.left() - s - 3, first.top() + 1, (mark.last_x - first.left()) + s + 6,
                       first.height() - 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(colour, theme.reader, 0.12));
    painter.drawRoundedRect(badge, 3, 3);

    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(first.left(), first.top() + QFontMetrics(font).ascent()), mark.text);

    // The arrow in the room left of the mark: up for sent, down for received.
    const qreal x = first.left() - s / 2;
    const qreal y = badge.center().y();
    const qreal h = 0.27 * s;
    QPen pen(colour, std::max(1.0, s / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(x, y - h), QPointF(x, y + h));
    const qreal tip = mark.sent ? y - h : y + h;
    const qreal barbs = mark.sent ? tip + 0.65 * h : tip - 0.65 * h;
    const QPointF arrow_head[] = {{x - 0.6 * h, barbs}, {x, tip}, {x + 0.6 * h, barbs}};
    painter.drawPolyline(arrow_head, 3);
}

}  // namespace nv
