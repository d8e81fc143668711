#pragma once
// Turns the records a display window keeps into the reader's document. A pass
// rebuilds the whole document only when something that changes how rows look
// has changed (the view key); otherwise it appends the rows of new records
// and cuts the rows of records the workspace trimmed from the front. It keeps
// the scroll position of each display window for the life of the window.
// GUI thread only.

#include "stream/ansi.h"
#include "workspace/types.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class QTextCursor;

namespace nv {

class DirectionReader;
class Workspace;

class ReaderPresenter {
public:
    ReaderPresenter(DirectionReader& reader, Workspace& ws);

    // The next sync rebuilds in full.
    void invalidate() { _rendered = -1; }
    // Stores the reader's scroll value for the rendered window, if any.
    void remember_scroll();
    // Renders the window, or empties the reader for none.
    void sync(const ViewWindow* window, const QString& font_family, const QString& language);
    // Applies a new reader font in place, keeping the line at the top of the
    // view, the selection and the alignment of continued rows and badges.
    void resize_font(const QFont& font, bool autoscroll);

    // The content font family of the last pass.
    QString font_family;

    // One record written into the document. Its text runs from the anchor to
    // the character before the next row's anchor.
    struct FrameKey {
        QString session_id;
        QString direction;
        std::optional<std::int64_t> frame_id;
        friend bool operator==(const FrameKey&, const FrameKey&) = default;
    };
    struct Row {
        std::int64_t record_id = 0;
        // The row's start as a count of characters ever written since the
        // last rebuild: cutting the front moves no anchor.
        std::int64_t anchor = 0;
        FrameKey frame;
    };

    // For the tests: the rows in document order and their positions.
    const std::deque<Row>& rows() const { return _reader_rows; }
    int anchor_position(const Row& row) const { return static_cast<int>(row.anchor - _trimmed); }
    int prefix_size(std::int64_t record_id) const { return _reader_prefix_sizes.value(record_id, -1); }

private:
    struct SessionKey {
        QString id, name, port, name_display, mark_rx, mark_tx, line_mode, color, codec;
        bool frame_blank = false, show_invisible = false, show_ansi = true;
        friend bool operator==(const SessionKey&, const SessionKey&) = default;
    };
    struct ViewKey {
        QString window_id;
        bool hex_view = false, show_time = false, hide_empty = false;
        QString time_format, theme;
        bool direction_badges = false;
        QString font_family, language;
        std::vector<SessionKey> sessions;
        friend bool operator==(const ViewKey&, const ViewKey&) = default;
    };
    struct RowFormat {
        qreal width;
        int padding;
        bool leading;
        QTextBlockFormat format;
    };
    // The formats and measures one pass writes with.
    struct PassStyle {
        struct Key {
            QString family;
            decltype(Prefs::reader_font_size) size;
            QString theme;
            int padding;
            friend bool operator==(const Key&, const Key&) = default;
        };
        std::optional<Key> key;  // what the formats below were made for
        QTextCharFormat base;
        QFont font;  // the content font at the reader size, for widths
        std::optional<QFontMetricsF> metrics;
        bool fixed_pitch = false;
        qreal space_width = 0;
        int padding = 0;  // badge room of a row with a mark, 0 without badges
        QColor reader_background;
        QString theme;
        QHash<QString, QTextCharFormat> names;  // session colour -> name format
        // Span style -> format; a stream has a handful of styles.
        std::vector<std::pair<Style, QTextCharFormat>> spans;
        QHash<QString, QTextCharFormat> spacers;  // session colour ("" base) -> spacer
        QTextCharFormat mark_rx, mark_tx;
        std::vector<RowFormat> rows;
        QHash<QString, qreal> advances;
        QHash<qreal, QString> blanks;  // prefix width -> blanks of a continued row
    };
    // The time text of the last row written: the records of one arrival
    // share their time.
    struct TimeText {
        WallTime when;
        QString pattern;
        QString text;
    };

    ViewKey _view_key(const ViewWindow& window, const QString& language) const;
    bool _insert_record(QTextCursor& cursor, const Record& record, const ViewWindow& window,
                        std::optional<bool> first = std::nullopt,
                        std::optional<bool> continued = std::nullopt);
    bool _frame_continued(const ViewWindow& window, const Record& record) const;
    void _restore_cursor(int anchor, int position);

    void _clear();
    // Cuts the rows of trimmed records.
    void _trim_front(const ViewWindow& window, std::optional<std::int64_t> first_id);
    // Writes the rows of the records newer than the last pass at the end.
    void _append_new(QTextCursor& cursor, const ViewWindow& window);
    void _rewrite_first_prefix(const ViewWindow& window);
    void _make_style(const QString& family);
    const QTextCharFormat& _name_format(const QString& color);
    const QTextCharFormat& _span_format(const Span& span);
    const QTextCharFormat& _spacer_format(const QString& color);
    const QTextCharFormat& _mark_format(const QString& direction);
    const QTextBlockFormat& _row_format(qreal width, int padding, bool leading);
    qreal _advance(const QString& text);
    qreal _prefix_advance(const QString& time, const QString& name, const QString& mark);
    QString _blanks_for(qreal width);
    const QString& _time_text(const WallTime& when);
    // Gives every row the margin and indent of its prefix in the font, in
    // runs of rows of equal width.
    void _apply_row_widths(QTextCursor& cursor, const QFont& font);

    DirectionReader& reader;
    Workspace& ws;

    std::int64_t _rendered = 0;  // -1: invalidated
    std::optional<QString> _rendered_window;
    std::optional<ViewKey> _rendered_key;
    std::optional<std::int64_t> _rendered_first;
    std::int64_t _rendered_last = 0;
    std::deque<Row> _reader_rows;
    QHash<std::int64_t, int> _reader_prefix_sizes;
    QHash<QString, int> _scroll_at;
    // Characters cut from the front since the last full rebuild; a row's
    // document position is its anchor less this, so a front trim moves no row.
    std::int64_t _trimmed = 0;
    PassStyle _style;
    std::optional<TimeText> _last_time;
};

}  // namespace nv
