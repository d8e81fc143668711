#pragma once
// One level of the docked string menu: the string groups, or the strings of
// one group. A plain child of the window's string-menu host, as high as the
// host; it reports everything it is asked for (close, search, add, a row's
// click or Edit, edge drags) through signals and lets its controller decide
// rows, texts and widths. The list is as tall as all its rows, but row
// widgets exist only for the rows in view and are bound to other rows as it
// scrolls, so that a search over a long group stays quick. GUI thread only.

#include "ui/macros/macro_rows.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace nv {

class OverlayScrollArea;

// One row as the controller describes it; `index` names the group or string
// in the unfiltered workspace list.
struct MacroRow {
    int index = 0;
    QString text;
    QString tip;
    bool bold = false;
    bool selected = false;
    bool always_tip = false;
};

class MacroMenu : public QWidget {
    Q_OBJECT

public:
    explicit MacroMenu(QWidget* parent = nullptr);

    macro_page::Header* header;
    macro_page::SearchRow* search_row;
    macro_page::AddRow* add_row;
    OverlayScrollArea* scroll;
    QWidget* list_host;

    int _floor = macro_page::STRING_FLOOR;  // narrowest width while dragging, at least 1
    bool _locked = false;                   // the drag strips ignore presses
    bool _dragging = false;                 // set by the controller during an edge drag
    bool _left_drag = true;                 // the left drag strip is shown
    int _token = 0;                         // generation of the last reveal or dismiss
    int _rows = 1;                          // row slots in list_host, at least 1
    std::function<void()> _after_hide;      // run once a dismiss has hidden the level

    // Re-applies the theme to the level and its pieces.
    void polish();
    void set_limits(int floor, bool locked);
    bool drag_locked() const { return _locked; }
    QString query() const;
    // Empties the search field without raising query_changed.
    void clear_query();
    void set_chrome(const QString& title, const QString& search_hint, const QString& add_label,
                    const QString& close_tip);
    // Replaces every row; without rows, one row shows the empty text.
    void set_rows(const std::vector<MacroRow>& rows, const QString& empty_text, const QString& edit_label);
    // Shows the level, fading it in; supersedes a running dismiss.
    void reveal();
    // Fades the level out, hides it, then runs the callback; on a hidden
    // level the callback runs at once.
    void dismiss(std::function<void()> callback = {});
    // The header's close button.
    void reject();
    // Turns the left drag strip on or off.
    void set_left_drag(bool shown);

    // The row widgets in view, top to bottom: list rows, or the empty row.
    QList<QWidget*> row_widgets() const;
    const std::vector<MacroRow>& records() const { return _records; }
    macro_page::DragStrip* left_strip() const { return _left_strip; }
    macro_page::DragStrip* right_strip() const { return _right_strip; }
    QGraphicsOpacityEffect* fade_effect() const;

Q_SIGNALS:
    void close_requested();
    void query_changed(const QString& text);
    void add_requested();
    void activated(int index);
    void edit_requested(int index);
    void edge_pressed(const QString& side);
    void edge_moved(const QString& side, int distance);
    void edge_released(const QString& side);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    macro_page::DragStrip* _make_strip(const QString& side);
    void _place_strips();
    void _fit_rows();
    // Binds row widgets to the rows in view and hides the rest.
    void _bind_rows();
    macro_page::ListRow* _make_row();
    void _stop_fade();
    void _fade(QGraphicsOpacityEffect* effect, qreal from, qreal to, const QEasingCurve& curve,
               std::function<void()> finished);
    void _finish_dismiss(int token);

    std::vector<MacroRow> _records;
    QString _edit_label;
    macro_page::EmptyRow* _empty;
    std::vector<macro_page::ListRow*> _pool;  // bound in order to the rows in view
    macro_page::DragStrip* _left_strip;
    macro_page::DragStrip* _right_strip;
    QPointer<QPropertyAnimation> _animation;
    bool _clearing = false;
};

}  // namespace nv
