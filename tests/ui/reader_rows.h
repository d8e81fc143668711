#pragma once
// Writes reader rows the way the reader presenter does: a prefix of time,
// name and direction mark with the badge tags, a hanging indent, then the
// text spans as plain text in their formats. The reader tests and the
// reader benchmark share it.

#include "ui/widgets/direction_reader.h"

#include <QFontMetricsF>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace nv::test {

struct ReaderRow {
    QString time;  // empty: time not shown
    QString name;  // empty: no name
    QString mark;  // empty: no direction mark
    QString direction = QStringLiteral("rx");
    bool continued = false;  // blanks in place of the prefix
    std::vector<std::pair<QString, QTextCharFormat>> spans;
};

// What was written for one row, in document positions.
struct WrittenRow {
    int start = 0;           // first character of the row
    int prefix_length = 0;   // characters of the prefix, spacer and mark included
    int mark_start = -1;     // -1 without a mark
    qreal prefix_width = 0;  // advance of the prefix text, without padding
    int padding = 0;
};

class RowWriter {
public:
    RowWriter(DirectionReader& reader, QTextCharFormat base, bool badges = true)
        : reader_(reader), base_(std::move(base)), badges_(badges)
    {
    }

    // Appends the row at the end of the document.
    WrittenRow append(const ReaderRow& row)
    {
        QTextCursor cursor(reader_.document());
        cursor.movePosition(QTextCursor::End);
        return write(cursor, row);
    }

    WrittenRow write(QTextCursor& cursor, const ReaderRow& row)
    {
        const QFontMetricsF metrics(reader_.document()->defaultFont());
        QString before_mark;  // the prefix up to the mark, blank included
        if (!row.time.isEmpty())
            before_mark += row.time + u' ';
        if (!row.name.isEmpty())
            before_mark += row.name + u' ';
        const QString mark_part = row.mark.isEmpty() ? QString() : row.mark + u' ';
        qreal width = metrics.horizontalAdvance(before_mark + mark_part);
        if (row.continued) {
            before_mark.clear();
            while (metrics.horizontalAdvance(before_mark) < width)
                before_mark += u' ';
            width = metrics.horizontalAdvance(before_mark);
        }

        WrittenRow written;
        written.prefix_width = width;
        written.padding = badges_ && !row.mark.isEmpty() ? reader_.direction_padding() : 0;
        const bool leading = written.padding > 0 && !row.continued && row.time.isEmpty()
                             && row.name.isEmpty();
        const qreal margin = width + written.padding;

        QTextBlockFormat block;
        block.setLeftMargin(margin);
        block.setTextIndent(-margin + (leading ? written.padding : 0));
        if (written.padding > 0)
            block.setProperty(TAG_PADDING, written.padding);
        if (leading)
            block.setProperty(TAG_LEADING, true);
        if (reader_.document()->isEmpty() && cursor.position() == 0)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block, base_);
        written.start = cursor.position();

        // The spacer is the blank just before the mark (the last blank of a
        // continued row), on rows with a padding that are not leading.
        const bool spaced = written.padding > 0 && !leading && !before_mark.isEmpty();
        cursor.insertText(spaced ? before_mark.chopped(1) : before_mark, base_);
        if (spaced) {
            QTextCharFormat spacer = base_;
            spacer.setProperty(TAG_SPACER, true);
            spacer.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            spacer.setFontLetterSpacing(written.padding);
            cursor.insertText(QStringLiteral(" "), spacer);
        }
        if (!row.continued && !row.mark.isEmpty()) {
            QTextCharFormat mark = base_;
            if (written.padding > 0)
                mark.setProperty(TAG_DIRECTION, row.direction);
            written.mark_start = cursor.position();
            cursor.insertText(row.mark, mark);
            cursor.insertText(QStringLiteral(" "), base_);
        }
        written.prefix_length = cursor.position() - written.start;
        for (const auto& [text, format] : row.spans)
            cursor.insertText(text, format);
        return written;
    }

private:
    DirectionReader& reader_;
    QTextCharFormat base_;
    bool badges_;
};

}  // namespace nv::test
