#pragma once
// The pieces of the string menus: the metrics and width rules of both
// levels, their rows, and the header, fields, border and paint routines that
// the string edit dialog shares with them. Everything is drawn from the
// theme tokens and the interface font. GUI thread only.

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPainter;

namespace nv {

class ChromeButton;

namespace macro_page {

inline constexpr int HEADER_H = 48;       // a level's title row, the dialog's header and footer
inline constexpr int ROW_H = 44;          // search, add, list and empty rows
inline constexpr int FIELD_H = 32;        // a field or button inside a row
inline constexpr int FIELD_Y = 6;         // top of that field or button
inline constexpr int PAD = 12;            // inner margin at a row's left and right
inline constexpr int GAP = 16;            // between a list row's text and its Edit button
inline constexpr int CLOSE = 32;          // side of the close button
inline constexpr int DRAG = 8;            // width of a drag strip and the right inset beside it
inline constexpr int STRING_FLOOR = 320;  // narrowest string level

// The advance of text in the interface font, in whole px rounded up.
int _advance(const QString& text, int pixel_size, QFont::Weight weight = QFont::Normal);
// The width of a text button: its label at 14 px (demi-bold when primary)
// plus 24, at least 32.
int label_button_width(const QString& text, bool primary = false);
// The narrowest group level in a language: wide enough for the add button,
// the empty text, the title beside the close button and, when there are
// groups, the longest group name beside the Edit button.
int group_floor_width(const QString& lang, const QStringList& group_names);
// The stored width when it is a whole number (not a boolean) of at least the
// floor, else the floor.
int resolve_menu_width(std::optional<std::int64_t> stored, int floor);

// Gives a text button its width by label_button_width. The button's own
// label setter widens it to its size hint; this narrows it back.
void fit_label_button(ChromeButton* button, bool primary = false);

// The focus fill and ring of a focused field, and the ring of a button, each
// drawn 1 px outside the rectangle; the rule at a row's bottom.
void _paint_focus(QPainter& painter, const QRect& rect, bool error);
void _paint_focus_ring(QPainter& painter, const QRect& rect);
void _paint_line(QPainter& painter, int width, int height);

// The title row of a level or of the edit dialog, with an optional close
// button at its right.
class Header : public QWidget {
    Q_OBJECT

public:
    explicit Header(bool closable, QWidget* parent = nullptr);

    ChromeButton* close_btn = nullptr;  // null when not closable

    void set_title(const QString& text);
    const QString& title() const { return _title; }
    void set_close_tip(const QString& text);
    // The title as painted: elided to its box.
    QString shown_title() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect _title_box() const;
    void _sync_tip();

    QString _title;
};

// A frameless 32 px line field on a transparent ground; its row paints the
// focus fill and ring. It takes Return and Enter and lets Escape through.
class PlainField : public QLineEdit {
    Q_OBJECT

public:
    explicit PlainField(int left_inset = 10, QWidget* parent = nullptr);

    // QLineEdit::setText; without the focus the start of a long text shows.
    void setText(const QString& text);
    // Takes the active theme's colours.
    void restyle();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const int _left_inset;
};

// The search field: a plain field with room for the search icon and a hint
// of its own in a smaller face, shown while the field is empty.
class SearchField : public PlainField {
    Q_OBJECT

public:
    explicit SearchField(QWidget* parent = nullptr);

    QLabel* hint_label() const { return _hint; }
    void set_hint(const QString& text);
    void restyle();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _place_hint();

    QLabel* _hint;
};

// A 1 px rounded border laid over a whole dialog.
class Edge : public QWidget {
    Q_OBJECT

public:
    explicit Edge(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An 8 px resize strip at a level's edge. It reports the press, the pointer's
// distance from the press on the screen and the release; while `locked`
// answers true it ignores presses.
class DragStrip : public QWidget {
    Q_OBJECT

public:
    DragStrip(const QString& side, std::function<bool()> locked, QWidget* parent);

    const QString& side() const { return _side; }
    bool pressed() const { return _pressed; }

Q_SIGNALS:
    void edge_pressed(const QString& side);
    void edge_moved(const QString& side, int distance);
    void edge_released(const QString& side);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const QString _side;
    const std::function<bool()> _locked;
    bool _pressed = false;
    qreal _press_x = 0;
};

// The level's search row; its field holds the search text.
class SearchRow : public QWidget {
    Q_OBJECT

public:
    explicit SearchRow(QWidget* parent = nullptr);

    SearchField* field;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The row with the button that adds a group or a string.
class AddRow : public QWidget {
    Q_OBJECT

public:
    explicit AddRow(QWidget* parent = nullptr);

    ChromeButton* button;

    void set_label(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One group or string: its text elided before the Edit button, the selected
// or hover fill, and a click left of the Edit button.
class ListRow : public QWidget {
    Q_OBJECT

public:
    explicit ListRow(QWidget* parent = nullptr);

    ChromeButton* edit_btn;
    int record_index = -1;  // the row record it shows now

    void set_content(const QString& text, const QString& tip, bool bold, bool selected, bool always_tip);
    void set_edit_label(const QString& text);
    bool hovered() const { return _hovered; }
    bool selected() const { return _selected; }
    // The text as painted: elided to its box.
    QString shown_text() const;

Q_SIGNALS:
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _place_button();
    void _sync_hover();
    QRect _text_box() const;
    QFont _text_font() const;
    void _sync_tip();

    QString _text;
    QString _tip;
    bool _bold = false;
    bool _selected = false;
    bool _always_tip = false;
    bool _painted = false;
    bool _pointer_inside = false;  // between the row's enter and leave
    bool _hovered = false;
};

// The only row of a level without rows: a short muted text.
class EmptyRow : public QWidget {
    Q_OBJECT

public:
    explicit EmptyRow(QWidget* parent = nullptr);

    void set_text(const QString& text);
    const QString& text() const { return _text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

}  // namespace macro_page
}  // namespace nv
