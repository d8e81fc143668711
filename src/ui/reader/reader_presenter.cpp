/*
 * Turns records into rows of a text document, where each row is a prefix of time, name and mark
 * followed by styled spans, hung on an indent as wide as that prefix. sync() drives a pass: it
 * compares the view key, prepares the cached formats, then either clears the document or cuts old
 * rows from its front, appends new rows and sets the scroll bar. Row anchors, prefix sizes and
 * _trimmed describe the same text, so an edit at the front has to update them together.
 * resize_font() works outside a pass and changes formats only, never characters.
 */
#include "ui/reader/reader_presenter.h"

#include "stream/timefmt.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/record_view.h"
#include "workspace/workspace.h"

#include <QAbstractTextDocumentLayout>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>

namespace nv {

namespace {

constexpr int DOCUMENT_MARGIN = 12;

void set_wrap_anywhere(QTextDocument& document)
{
    // Setting the option lays the whole document out again, even unchanged.
    QTextOption option = document.defaultTextOption();
    if (option.wrapMode() == QTextOption::WrapAnywhere)
        return;
    option.setWrapMode(QTextOption::WrapAnywhere);
    document.setDefaultTextOption(option);
}

// A hanging indent: the negative text indent pulls the first line back over the margin, so wrapped
// lines start under the text and not under the prefix. The width already includes the padding.
// With width 86 and padding 6 the indent is -86 and the first line starts at 0; a leading row gets
// -80 and starts at 6, which leaves the badge its room.
QTextBlockFormat row_format(qreal width, int padding, bool leading)
{
    QTextBlockFormat block;
    block.setLeftMargin(width);
    block.setTextIndent(-width + (leading ? padding : 0));
    if (padding > 0)
        block.setProperty(TAG_PADDING, padding);
    // _apply_row_widths reads this tag back to work out the indent again in another font.
    if (leading)
        block.setProperty(TAG_LEADING, true);
    return block;
}

// Letter spacing is added after a character, so a single blank in this format becomes wider by the
// padding without adding a character to the row.
QTextCharFormat with_spacer(QTextCharFormat format, int padding)
{
    format.setProperty(TAG_SPACER, true);
    format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    format.setFontLetterSpacing(padding);
    return format;
}

// Qt hashes a format each time it is written unless its hash is known; a
// comparison computes and keeps it, so a format written thousands of times
// is hashed once.
template <typename Format>
void settle(Format& format)
{
    // Formats of different types compare unequal before any hashing.
    QTextFormat probe(format.type());
    // One property gives the probe contents of its own, so the comparison has something to hash.
    probe.setProperty(QTextFormat::UserProperty, true);
    [[maybe_unused]] const bool same = format == probe;
}

QTextCharFormat settled(QTextCharFormat format)
{
    settle(format);
    return format;
}

// The fewest spaces whose advance reaches the width.
QString blanks_for(const QFontMetricsF& metrics, qreal width, qreal space_width)
{
    // The division is only a first guess, since a run of blanks need not measure exactly a
    // multiple of one. For width 50 and blanks of 8 it gives 7; six measure 48, too few, so 7
    // stays. The two loops correct a guess that is too long or too short, and a width of 0 gives
    // no blanks.
    QString blanks(space_width > 0 ? static_cast<int>(std::ceil(width / space_width)) : 0, u' ');
    while (!blanks.isEmpty() && metrics.horizontalAdvance(blanks.chopped(1)) >= width)
        blanks.chop(1);
    while (metrics.horizontalAdvance(blanks) < width)
        blanks += u' ';
    return blanks;
}

}  // namespace

ReaderPresenter::ReaderPresenter(DirectionReader& reader, Workspace& ws) : reader(reader), ws(ws) {}

void ReaderPresenter::remember_scroll()
{
    if (_rendered_window)
        _scroll_at.insert(*_rendered_window, reader.verticalScrollBar()->value());
}

// Whatever alters rows already written has to be in this key, or they keep their old look until
// some other rebuild. The font size is left out on purpose: the formats carry none, and
// resize_font() adjusts the rows in place. Sessions enter in workspace order, so a new order
// rebuilds as well.
ReaderPresenter::ViewKey ReaderPresenter::_view_key(const ViewWindow& window, const QString& language) const
{
    const Prefs& prefs = ws.prefs;
    // Filled by position, so the order must match the members of ViewKey; two swapped flags would
    // still compile.
    ViewKey key{window.id,   window.hex_view,        window.show_time, window.hide_empty, prefs.time_format,
                prefs.theme, prefs.direction_badges, font_family,      language,          {}};
    key.sessions.reserve(ws.sessions.size());
    for (const Session& s : ws.sessions)
        key.sessions.push_back({s.id, s.name, s.port, s.name_display, s.mark_rx, s.mark_tx, s.line_mode,
                                s.color, s.codec, s.frame_blank, s.show_invisible, s.show_ansi});
    return key;
}

// Every cache in _style is looked up by text, colour or width alone. They hold only for one font,
// theme and padding, which is why a changed key empties them all.
void ReaderPresenter::_make_style(const QString& family)
{
    // The formats and measures outlive a pass while nothing they hang on
    // changed; a stream syncs twenty times a second.
    const int padding = ws.prefs.direction_badges ? reader.direction_padding() : 0;
    PassStyle::Key key{family, ws.prefs.reader_font_size, ws.prefs.theme, padding};
    if (_style.key == key)
        return;
    _style.key = std::move(key);
    const Tokens& theme = THEMES[ws.prefs.theme];
    _style.theme = ws.prefs.theme;
    _style.font = mono_font(family, ws.prefs.reader_font_size);
    _style.base = QTextCharFormat();
    _style.base.setFont(_style.font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    // The size follows the reader's default font, so a zoom needs no rewrite.
    _style.base.clearProperty(QTextFormat::FontPointSize);
    _style.base.setForeground(theme.fg);
    _style.metrics.emplace(_style.font);
    _style.space_width = _style.metrics->horizontalAdvance(u' ');
    _style.fixed_pitch = QFontInfo(_style.font).fixedPitch();
    _style.padding = padding;
    _style.reader_background = theme.reader;
    _style.names.clear();
    _style.spans.clear();
    _style.spacers.clear();
    // A mark format without its direction tag counts as not made yet, so this reset makes
    // _mark_format build both again.
    _style.mark_rx = _style.mark_tx = QTextCharFormat();
    _style.rows.clear();
    _style.advances.clear();
    _style.blanks.clear();
    // Comes last, because setting a property afterwards would make the hash stale again.
    settle(_style.base);
}

// The reference points into a vector that may grow at the next new style, so use it before asking
// for another.
const QTextCharFormat& ReaderPresenter::_span_format(const Span& span)
{
    for (const auto& [style, format] : _style.spans)
        if (style == span.style)
            return format;
    return _style.spans.emplace_back(span.style, settled(span_format(span, _style.base, _style.theme)))
        .second;
}

// Stored under the session's own colour, although the colour shown is adapted to the reader
// background; a theme change empties the cache, so the two cannot drift apart.
const QTextCharFormat& ReaderPresenter::_name_format(const QString& color)
{
    auto found = _style.names.find(color);
    if (found == _style.names.end()) {
        QTextCharFormat format = _style.base;
        format.setForeground(QColor(display_name_color(color, _style.reader_background)));
        found = _style.names.insert(color, settled(format));
    }
    return *found;
}

// An empty colour selects the base format, as used after a time or in a run of blanks. Otherwise
// the spacer is built on the name's format.
const QTextCharFormat& ReaderPresenter::_spacer_format(const QString& color)
{
    auto found = _style.spacers.find(color);
    if (found == _style.spacers.end())
        found = _style.spacers.insert(
            color, settled(with_spacer(color.isEmpty() ? _style.base : _name_format(color), _style.padding)));
    return *found;
}

const QTextCharFormat& ReaderPresenter::_mark_format(const QString& direction)
{
    QTextCharFormat& format = direction == u"tx" ? _style.mark_tx : _style.mark_rx;
    // The tag doubles as the sign that the format has been built. Any direction other than tx
    // shares the rx format.
    if (!format.hasProperty(TAG_DIRECTION)) {
        format = _style.base;
        format.setProperty(TAG_DIRECTION, direction == u"tx" ? QStringLiteral("tx") : QStringLiteral("rx"));
        settle(format);
    }
    return format;
}

// Exact comparison of widths is enough here, as equal prefixes take their width from the same
// cached measures. The returned reference is good only until the next call, which may clear or
// grow the vector.
const QTextBlockFormat& ReaderPresenter::_row_format(qreal width, int padding, bool leading)
{
    for (const RowFormat& known : _style.rows)
        if (known.width == width && known.padding == padding && known.leading == leading)
            return known.format;
    // Widths vary with proportional names only; a few dozen cover a stream.
    if (_style.rows.size() >= 64)
        _style.rows.clear();
    QTextBlockFormat format = row_format(width, padding, leading);
    settle(format);
    return _style.rows.emplace_back(RowFormat{width, padding, leading, format}).format;
}

// Emptied as a whole at 4096 texts, which bounds the memory when names keep changing; a text that
// is still in use is simply measured again.
qreal ReaderPresenter::_advance(const QString& text)
{
    auto found = _style.advances.constFind(text);
    if (found != _style.advances.constEnd())
        return *found;
    if (_style.advances.size() >= 4096)
        _style.advances.clear();
    return *_style.advances.insert(text, _style.metrics->horizontalAdvance(text));
}

// A fixed-pitch font gives every ASCII character the same advance and knows
// no kerning, so a time stamp needs no shaping; every other text is
// measured once and remembered.
qreal ReaderPresenter::_prefix_advance(const QString& time, const QString& name, const QString& mark)
{
    // Joined just as _insert_record writes it, with one blank after each part that is not empty.
    // If the two differ, wrapped lines no longer line up with the text.
    QString rest;
    for (const QString* part : {&name, &mark})
        if (!part->isEmpty())
            rest += *part + u' ';
    if (time.isEmpty())
        return _advance(rest);
    const bool ascii = std::all_of(time.begin(), time.end(), [](QChar c) { return c.unicode() < 0x80; });
    // The extra one is the blank after the time: 8 characters at 7 wide give 9 * 7 = 63, to which
    // the rest is added.
    if (_style.fixed_pitch && ascii)
        return (time.size() + 1) * _style.space_width + _advance(rest);
    return _advance(time + u' ' + rest);
}

QString ReaderPresenter::_blanks_for(qreal width)
{
    auto found = _style.blanks.constFind(width);
    if (found == _style.blanks.constEnd())
        found = _style.blanks.insert(width, blanks_for(*_style.metrics, width, _style.space_width));
    return *found;
}

// The reference is overwritten by the next call with another time or pattern, so a caller that
// keeps the text must copy it.
const QString& ReaderPresenter::_time_text(const WallTime& when)
{
    const QString& pattern = ws.prefs.time_format;
    if (!_last_time || _last_time->when != when || _last_time->pattern != pattern)
        _last_time = TimeText{when, pattern, format_time(when, pattern)};
    return _last_time->text;
}

// With the last id back at 0, _append_new takes every record whose id is above 0. The scroll
// positions are kept, since they belong to windows and not to the document.
void ReaderPresenter::_clear()
{
    reader.document()->clear();
    _reader_rows.clear();
    _reader_prefix_sizes.clear();
    _rendered_last = 0;
    _trimmed = 0;
}

void ReaderPresenter::sync(const ViewWindow* window, const QString& family, const QString& language)
{
    // Set before the key is made, because _view_key reads the member and not the argument.
    font_family = family;
    reader.set_badges_enabled(ws.prefs.direction_badges);
    if (!window) {
        _clear();
        // Forgetting the window makes its return count as a switch, so its scroll comes from
        // _scroll_at and not from the emptied reader.
        _rendered_window.reset();
        invalidate();
        return;
    }
    QTextDocument& document = *reader.document();
    QScrollBar& bar = *reader.verticalScrollBar();
    set_wrap_anywhere(document);
    // Read before any edit, since clearing, cutting and appending can all move the bar.
    const int noted_scroll = bar.value();
    // Positions, not a cursor: every live cursor is moved by each insertion.
    const int caret_anchor = reader.textCursor().anchor();
    const int caret_position = reader.textCursor().position();
    ViewKey key = _view_key(*window, language);
    const std::optional<std::int64_t> first_id = window->records.empty()
                                                     ? std::nullopt
                                                     : std::optional(window->records.front().id);
    const bool same_window = _rendered_window == window->id;
    // The key holds the window id, so a switch of windows always rebuilds, and a pass without a
    // rebuild is known to be for the same window. The very first pass rebuilds because there is no
    // key yet.
    const bool rebuild = _rendered < 0 || _rendered_key != key;

    // Needed before the trim as well as before the append: cutting the front may write a new
    // prefix for the first row.
    _make_style(family);
    if (rebuild) {
        _clear();
        set_wrap_anywhere(document);
        document.setDocumentMargin(DOCUMENT_MARGIN);
    }
    // The trim and the new rows in edits of their own: the reader's layout
    // then measures only the rows each edit touched, not the span between.
    // The height the trim takes from above the view is what the document
    // loses by it, measured as the layout knows the rows; measuring the
    // rows themselves would lay them out and move the view.
    int removed = 0;
    if (!rebuild && first_id != _rendered_first) {
        const QAbstractTextDocumentLayout& layout = *document.documentLayout();
        const qreal before = layout.documentSize().height();
        {
            // The edit block belongs to the document, so it also covers the cursors _trim_front
            // makes for itself. The scope must close before the height is read again, as the
            // layout catches up when the block ends.
            QTextCursor cursor(&document);
            cursor.beginEditBlock();
            const auto close = qScopeGuard([&] { cursor.endEditBlock(); });
            _trim_front(*window, first_id);
        }
        // The scroll bar counts whole pixels. A trim that leaves the document taller, for instance
        // through a longer first prefix, counts as 0.
        removed = std::max(0, static_cast<int>(std::lround(before - layout.documentSize().height())));
    }
    {
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        const auto close = qScopeGuard([&] { cursor.endEditBlock(); });
        _append_new(cursor, *window);
    }
    // Only the sign is tested; any value from 0 up cancels an earlier invalidate().
    _rendered = static_cast<std::int64_t>(window->records.size());
    _rendered_key = std::move(key);
    _rendered_window = window->id;
    _rendered_first = first_id;
    // The last record seen, not the last row written, so a hidden record at the end is not
    // presented again on each pass.
    _rendered_last = window->records.empty() ? 0 : window->records.back().id;

    if (window->autoscroll) {
        // Moving the caret to the end also drops a selection, so text stays selected over a pass
        // only while autoscroll is off.
        reader.moveCursor(QTextCursor::End);
        reader.ensureCursorVisible();
        bar.setValue(bar.maximum());
    } else if (rebuild && same_window) {
        // Clearing the document sent the caret to 0. Without a rebuild Qt shifts the caret along
        // with the edits, and nothing needs restoring.
        _restore_cursor(caret_anchor, caret_position);
        bar.setValue(noted_scroll);
    } else if (rebuild) {
        // This is the value from the end of that window's last pass or from remember_scroll(),
        // which must therefore run before a switch to catch later scrolling. A window not shown
        // before starts at the top.
        bar.setValue(_scroll_at.value(window->id, 0));
    } else {
        // Keeps the same rows in view: at 200 with 60 cut from above, the bar goes to 140. If the
        // rows in view were cut themselves, it stops at 0.
        bar.setValue(std::max(0, noted_scroll - removed));
    }
    _scroll_at.insert(window->id, bar.value());
}

void ReaderPresenter::_trim_front(const ViewWindow& window, std::optional<std::int64_t> first_id)
{
    // Relies on ids rising from front to back. Without a first id the window is empty and all rows
    // go.
    while (!_reader_rows.empty() && (!first_id || _reader_rows.front().record_id < *first_id)) {
        _reader_prefix_sizes.remove(_reader_rows.front().record_id);
        _reader_rows.pop_front();
    }
    QTextDocument& document = *reader.document();
    QTextCursor cut(&document);
    if (_reader_rows.empty()) {
        cut.select(QTextCursor::Document);
        cut.removeSelectedText();
        // Removing the text leaves one block that still has the last margin and indent. With no
        // rows left no anchor depends on _trimmed, so it can start from 0 again.
        cut.setBlockFormat(QTextBlockFormat());
        _trimmed = 0;
        return;
    }
    // Taken before _trimmed changes, because the position depends on it. It is 0 when the trimmed
    // records had no rows, having been hidden, and then there is nothing to cut.
    const int end = anchor_position(_reader_rows.front());
    if (end == 0)
        return;
    cut.setPosition(end, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    // With anchors 40 and 100 and 40 characters cut, the rows now stand at 0 and 60 while their
    // anchors stay as they are.
    _trimmed += end;
    _rewrite_first_prefix(window);
}

// The first row may have continued a frame whose start is gone: it shows its
// full time, name and mark again.
void ReaderPresenter::_rewrite_first_prefix(const ViewWindow& window)
{
    Row& row = _reader_rows.front();
    const auto record = std::find_if(window.records.begin(), window.records.end(),
                                     [&](const Record& r) { return r.id == row.record_id; });
    // Hex view never continues a frame, so its rows always carry a full prefix.
    if (record == window.records.end() || window.hex_view)
        return;
    const Session* session = ws.session(record->session_id);
    if (!session || !session->frame_blank)
        return;
    // Must be read first: _insert_record below stores the new size under the same record id.
    const int old_size = _reader_prefix_sizes.value(row.record_id);
    QTextDocument scratch;
    scratch.setDefaultFont(reader.document()->defaultFont());
    QTextCursor writer(&scratch);
    // The whole record is written to a scratch document, but only its prefix is copied, so the
    // text in the reader stays untouched. The flags are given explicitly because the defaults look
    // at the reader's rows: true reuses the scratch document's only block, false asks for the full
    // prefix.
    if (!_insert_record(writer, *record, window, true, false))
        return;
    const int new_size = _reader_prefix_sizes.value(row.record_id);
    QTextCursor prefix(&scratch);
    prefix.setPosition(new_size, QTextCursor::KeepAnchor);

    QTextCursor target(reader.document());
    target.setPosition(old_size, QTextCursor::KeepAnchor);
    target.insertFragment(prefix.selection());
    // A fragment from within one block does not bring the block's margin and indent along, and
    // these must follow the new prefix width.
    target.setBlockFormat(scratch.firstBlock().blockFormat());
    // The first row stays at 0; every later row moves by the change.
    const int delta = new_size - old_size;
    // Going from 10 to 25 characters with _trimmed at 40 gives a delta of 15 and _trimmed 25. The
    // first row's anchor drops from 40 to 25 and it stays at 0, while a row with anchor 100 moves
    // from 60 to 75.
    _trimmed -= delta;
    row.anchor -= delta;
}

void ReaderPresenter::_append_new(QTextCursor& cursor, const ViewWindow& window)
{
    const auto& records = window.records;
    // Searched from the back, so a pass costs as much as there are new records, however many the
    // window holds.
    auto next = records.end();
    while (next != records.begin() && std::prev(next)->id > _rendered_last)
        --next;
    QTextDocument& document = *reader.document();
    cursor.movePosition(QTextCursor::End);
    for (; next != records.end(); ++next) {
        // The count includes the closing paragraph separator, which makes it the start of the
        // block about to be added: "abc" counts 4, and the next row begins at 4. The row is stored
        // only after it is written, since _frame_continued takes the last row as the one before.
        const int start = _reader_rows.empty() ? 0 : document.characterCount();
        if (_insert_record(cursor, *next, window))
            _reader_rows.push_back(
                {next->id, start + _trimmed, {next->session_id, next->direction, next->frame_id}});
    }
}

bool ReaderPresenter::_frame_continued(const ViewWindow& window, const Record& record) const
{
    // The frame id is tested by itself because two missing ids would compare equal and join
    // unrelated records. The comparison is with the last visible row, so a hidden record in
    // between does not break a frame.
    const Session* session = ws.session(record.session_id);
    return session && session->frame_blank && session->line_mode != u"none" && record.frame_id
           && !window.hex_view && !_reader_rows.empty()
           && _reader_rows.back().frame == FrameKey{record.session_id, record.direction, record.frame_id};
}

// Appends one row at the cursor and notes its prefix size; a hidden record writes nothing and
// returns false. Left unset, the two options are worked out from the reader's rows, which is right
// only when writing to the reader's own document.
bool ReaderPresenter::_insert_record(QTextCursor& cursor, const Record& record, const ViewWindow& window,
                                     std::optional<bool> first, std::optional<bool> continued)
{
    const Session* session = ws.session(record.session_id);
    const auto [name, color] = ws.display_name(record);
    const PresentedRecord shown = present_record(record, session, window);
    if (shown.hidden)
        return false;
    const bool is_continued = continued.value_or(_frame_continued(window, record));
    const QString time = window.show_time ? _time_text(record.when) : QString();
    const QString mark = ws.direction_mark(record);

    qreal width = _prefix_advance(time, name, mark);
    QString blanks;
    // Blanks stand in for the repeated prefix. The margin uses their own width, which may be a
    // little more than the prefix, so wrapped lines stay flush with the first: for a prefix of 50
    // and blanks of 56, it is 56.
    if (is_continued) {
        blanks = _blanks_for(width);
        width = _advance(blanks);
    }
    const int padding = mark.isEmpty() ? 0 : _style.padding;
    // A mark at the very start has no blank before it to widen, so its badge room comes from the
    // indent instead.
    const bool leading = padding > 0 && !is_continued && name.isEmpty() && !window.show_time;
    width += padding;

    const QTextBlockFormat& block = _row_format(width, padding, leading);
    QTextDocument& document = *cursor.document();
    // An empty document already has one block; adding another would leave a blank line at the top.
    const bool reuse = first.value_or(_reader_rows.empty() && cursor.position() == 0 && document.isEmpty());
    if (reuse) {
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(_style.base);
    } else {
        cursor.insertBlock(block, _style.base);
    }
    // Taken after the block is in place, so the prefix size does not count the separator.
    const int start = cursor.position();
    const QTextCharFormat& base = _style.base;
    if (is_continued) {
        // The last blank is swapped for a wider one and none is added, so the row takes the same
        // padding as a row with a mark.
        if (padding > 0 && !blanks.isEmpty()) {
            cursor.insertText(blanks.chopped(1), base);
            cursor.insertText(QStringLiteral(" "), _spacer_format(QString()));
        } else {
            cursor.insertText(blanks, base);
        }
    } else {
        // The spacer is the blank just before the mark, on rows with badge
        // room whose mark does not start the line.
        const bool spaced = padding > 0 && !leading && (!time.isEmpty() || !name.isEmpty());
        const bool name_last = !name.isEmpty();
        // Each part with its blank in one insertion, unless the blank is the spacer.
        const auto write_part = [&](const QString& part, const QTextCharFormat& format,
                                    const QTextCharFormat* spacer) {
            if (spacer) {
                cursor.insertText(part, format);
                cursor.insertText(QStringLiteral(" "), *spacer);
            } else {
                cursor.insertText(part + u' ', format);
            }
        };
        if (!time.isEmpty())
            write_part(time, base, spaced && !name_last ? &_spacer_format(QString()) : nullptr);
        // Both lookups use the same colour, so the second adds no name format and cannot
        // invalidate the reference from the first.
        if (name_last)
            write_part(name, _name_format(color), spaced ? &_spacer_format(color) : nullptr);
        if (!mark.isEmpty()) {
            if (padding > 0) {
                cursor.insertText(mark, _mark_format(record.direction));
                cursor.insertText(QStringLiteral(" "), base);
            } else {
                cursor.insertText(mark + u' ', base);
            }
        }
    }
    _reader_prefix_sizes.insert(record.id, cursor.position() - start);
    for (const Span& span : shown.spans)
        cursor.insertText(span.text, _span_format(span));
    return true;
}

// The anchor is set before the position, which keeps the direction of the selection. A rebuild can
// shorten the text: with 100 characters counted the last valid position is 99, and a caret at 150
// lands there.
void ReaderPresenter::_restore_cursor(int anchor, int position)
{
    const int last = std::max(0, reader.document()->characterCount() - 1);
    QTextCursor cursor(reader.document());
    cursor.setPosition(std::clamp(anchor, 0, last));
    cursor.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
    reader.setTextCursor(cursor);
}

void ReaderPresenter::resize_font(const QFont& font, bool autoscroll)
{
    QTextDocument& document = *reader.document();
    QScrollBar& bar = *reader.verticalScrollBar();
    const QTextCursor caret = reader.textCursor();
    // This cursor stays on its character while the layout changes. If its line moves from -3 to
    // 45, the bar goes up by 48 and the same line is at the top again.
    const QTextCursor top = reader.cursorForPosition(QPoint(0, 0));
    const int old_top = reader.cursorRect(top).top();
    const int horizontal = reader.horizontalScrollBar()->value();
    {
        // One edit block: the document is laid out once, after the last
        // format, and nothing is painted in between.
        reader.setUpdatesEnabled(false);
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        const auto resume = qScopeGuard([&] {
            cursor.endEditBlock();
            reader.setUpdatesEnabled(true);
        });
        // A size in a style sheet wins over setFont, so both are set; the document font then
        // reaches the text, whose formats have no size of their own.
        reader.setStyleSheet(QStringLiteral("#reader { font-size: %1pt; }").arg(font.pointSizeF()));
        reader.setFont(font);
        document.setDefaultFont(font);
        _apply_row_widths(cursor, font);
    }
    reader.setTextCursor(caret);
    if (autoscroll)
        bar.setValue(bar.maximum());
    else
        bar.setValue(bar.value() + reader.cursorRect(top).top() - old_top);
    reader.horizontalScrollBar()->setValue(horizontal);
    remember_scroll();
}

void ReaderPresenter::_apply_row_widths(QTextCursor& cursor, const QFont& font)
{
    QTextDocument& document = *cursor.document();
    const QFontMetricsF metrics(font);
    struct Range {
        int start;
        qreal width;
        qreal indent;
    };
    std::vector<Range> ranges;
    for (const Row& row : _reader_rows) {
        QTextCursor prefix(&document);
        const int start = anchor_position(row);
        prefix.setPosition(start);
        prefix.setPosition(start + _reader_prefix_sizes.value(row.record_id), QTextCursor::KeepAnchor);
        const int padding = reader.update_prefix_spacing(prefix, font);
        const qreal width = metrics.horizontalAdvance(prefix.selectedText()) + padding;
        const bool leading = prefix.blockFormat().boolProperty(TAG_LEADING);
        const qreal indent = -width + (leading ? padding : 0);
        // Neighbouring rows with the same width and indent share one range, which saves a format
        // change for each row.
        if (ranges.empty() || ranges.back().width != width || ranges.back().indent != indent)
            ranges.push_back({start, width, indent});
    }
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Stops on the separator before the next range. With ranges from 0 and 60 the first ends
        // at 59; a selection reaching 60 would format the next row's block too.
        const int end = i + 1 < ranges.size() ? ranges[i + 1].start - 1 : document.characterCount() - 1;
        cursor.setPosition(ranges[i].start);
        cursor.setPosition(std::max(ranges[i].start, end), QTextCursor::KeepAnchor);
        QTextBlockFormat format;
        format.setLeftMargin(ranges[i].width);
        format.setTextIndent(ranges[i].indent);
        // Merged and not set, so that the padding and leading tags of each block survive for the
        // next change of font.
        cursor.mergeBlockFormat(format);
    }
}

}  // namespace nv
