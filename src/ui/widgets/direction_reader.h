#pragma once
// The read-only text view of the live reader. Each record is one text block
// whose prefix (time, name, direction mark) the reader presenter writes; the
// view paints a small badge with an arrow over every direction mark, in room
// that the prefix reserves for it, and keeps that room out of what is copied.
// GUI thread only.

#include <QFont>
#include <QTextEdit>
#include <QTextFormat>

#include <optional>

class QMimeData;
class QPainter;
class QTextBlock;
class QTextCursor;

namespace nv {

// The tag contract between the reader presenter, which writes these text
// format properties into the reader's document, and the reader view, which
// paints the badges from them.
//
// Character property, "tx" or "rx": these characters are a direction mark.
inline constexpr int TAG_DIRECTION = QTextFormat::UserProperty + 210;
// Character property, true: this one character is widened by an absolute
// letter spacing of the padding, making room for the arrow left of the mark.
inline constexpr int TAG_SPACER = QTextFormat::UserProperty + 211;
// Block property: the padding in px that is part of the block's left margin.
inline constexpr int TAG_PADDING = QTextFormat::UserProperty + 212;
// Block property, true: the mark starts the line, so the room for the arrow
// comes from the block's text indent and no spacer exists.
inline constexpr int TAG_LEADING = QTextFormat::UserProperty + 213;

class DirectionReader : public QTextEdit {
    Q_OBJECT

public:
    explicit DirectionReader(QWidget* parent = nullptr);

    // On at start. Off, the view paints no badges and copies Qt's own rich
    // text: it behaves as a plain text view.
    bool badges_enabled() const { return badges_enabled_; }
    void set_badges_enabled(bool on);

    // The line height of the font, else of the document's default font, in px:
    // the room a badge's arrow takes.
    int direction_padding(const std::optional<QFont>& font = std::nullopt) const;

    // Re-applies the badge room of the record whose prefix the cursor selects
    // for a new content font: the prefix's spacers get the new padding as
    // letter spacing and the block's TAG_PADDING becomes it. Returns the new
    // padding, or 0 (changing nothing) when the block has no badge room.
    int update_prefix_spacing(const QTextCursor& prefix, const QFont& font);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Mark;

    void paint_badges(QPainter& painter) const;
    void paint_block_badges(QPainter& painter, const QTextBlock& block, QPointF origin) const;
    bool touches_selection(int start, int end) const;
    void paint_badge(QPainter& painter, const Mark& mark) const;

    bool badges_enabled_ = true;
};

}  // namespace nv
