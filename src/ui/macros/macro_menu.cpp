/*
 * Draws one level of the menu and binds a pool of row widgets to the records in view. set_rows
 * stores the records and sizes the list host; from then on scrolling and resizing lead to
 * _bind_rows, which turns the scroll offset into record positions. reveal and dismiss both stop
 * the running fade and raise _token, so the end of an older fade finds a different number and does
 * nothing. Clicks leave as signals carrying the record's own index, which differs from its place
 * in a filtered list.
 */
#include "ui/macros/macro_menu.h"

#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/paint.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

using namespace macro_page;

MacroMenu::MacroMenu(QWidget* parent)
    : QWidget(parent),
      header(new Header(true, this)),
      search_row(new SearchRow(this)),
      add_row(new AddRow(this)),
      scroll(new OverlayScrollArea(this, DRAG)),
      list_host(new QWidget),
      _empty(new EmptyRow(list_host))
{
    // The style sheet built in polish selects by the object names set in this constructor;
    // changing one here drops its background rule.
    setObjectName(QStringLiteral("macroMenu"));
    setAttribute(Qt::WA_StyledBackground, true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMinimumHeight(0);

    list_host->setObjectName(QStringLiteral("macroListHost"));
    list_host->setAttribute(Qt::WA_StyledBackground, true);
    scroll->setWidgetResizable(false);  // the list keeps the size set_rows gives it
    scroll->setWidget(list_host);
    clear_scroll_viewport(scroll, QStringLiteral("macroListViewport"));
    // The viewport can change height after the level's own resizeEvent, once the layout has
    // settled, so eventFilter watches it and binds the rows again.
    scroll->viewport()->installEventFilter(this);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MacroMenu::_bind_rows);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(search_row);
    column->addWidget(add_row);
    column->addWidget(scroll, 1);

    // The strips stay out of the column layout: they lie over its left and right edges, and
    // _place_strips positions them by hand.
    _left_strip = _make_strip(QStringLiteral("left"));
    _right_strip = _make_strip(QStringLiteral("right"));

    connect(header->close_btn, &QAbstractButton::clicked, this, &MacroMenu::reject);
    connect(search_row->field, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!_clearing)
            Q_EMIT query_changed(text);
    });
    connect(add_row->button, &QAbstractButton::clicked, this, &MacroMenu::add_requested);

    set_rows({}, {}, {});
    hide();
    polish();
}

DragStrip* MacroMenu::_make_strip(const QString& side)
{
    // The lock is read through a callback at the time the strip asks, so a later set_limits takes
    // effect without touching the strips.
    auto* strip = new DragStrip(
        side, [this] { return _locked; }, this);
    connect(strip, &DragStrip::edge_pressed, this, &MacroMenu::edge_pressed);
    connect(strip, &DragStrip::edge_moved, this, &MacroMenu::edge_moved);
    connect(strip, &DragStrip::edge_released, this, &MacroMenu::edge_released);
    return strip;
}

void MacroMenu::polish()
{
    const Tokens& t = tokens();
    const QString canvas = hex(t.canvas);
    setStyleSheet(QStringLiteral("#macroMenu { background: %1; color: %2; border: none; }"
                                 " #macroListViewport, #macroListHost { background: %1; border: none; }")
                      .arg(canvas, hex(t.fg)));
    search_row->field->restyle();
    add_row->button->restyle();
    header->close_btn->restyle();
    update();
}

void MacroMenu::set_limits(int floor, bool locked)
{
    _floor = std::max(1, floor);
    _locked = locked;
}

QString MacroMenu::query() const { return search_row->field->text(); }

void MacroMenu::clear_query()
{
    // clear() emits textChanged before it returns, and the flag mutes that one signal. The caller
    // has to refill the rows itself.
    const QScopedValueRollback clearing(_clearing, true);
    search_row->field->clear();
}

void MacroMenu::set_chrome(const QString& title, const QString& search_hint, const QString& add_label,
                           const QString& close_tip)
{
    header->set_title(title);
    header->set_close_tip(close_tip);
    search_row->field->set_hint(search_hint);
    add_row->set_label(add_label);
}

void MacroMenu::set_rows(const std::vector<MacroRow>& rows, const QString& empty_text,
                         const QString& edit_label)
{
    // Row widgets are rebound, never deleted here: the row whose click led
    // here is still handling that click.
    _records = rows;
    _edit_label = edit_label;
    _rows = std::max<int>(1, int(rows.size()));
    _empty->set_text(empty_text);
    _empty->setVisible(rows.empty());
    // With 0 records _rows is 1 and the host keeps one slot for the empty row; with 12 it is 12 *
    // ROW_H high. Shrinking the host can pull the scroll value back and so run _bind_rows at once,
    // which is why the records and the label are stored first.
    list_host->setFixedHeight(std::max(ROW_H, _rows * ROW_H));
    _fit_rows();
    _bind_rows();
}

ListRow* MacroMenu::_make_row()
{
    auto* row = new ListRow(list_host);
    // The lambdas capture the row and read record_index at the click, because the same widget
    // stands for other records after scrolling.
    connect(row, &ListRow::activated, this, [this, row] { Q_EMIT activated(row->record_index); });
    connect(row->edit_btn, &QAbstractButton::clicked, this,
            [this, row] { Q_EMIT edit_requested(row->record_index); });
    _pool.push_back(row);
    return row;
}

// Works in whole rows from the scroll offset. With the top at 2.5 rows and a view of 3 rows, first
// is 2 and last is 5, so four widgets are bound, two of them partly in view. The - 1 keeps out a
// row that starts exactly at the lower edge: top 2 and view 3 give last 4, not 5.
void MacroMenu::_bind_rows()
{
    const int count = int(_records.size());
    int first = 0;
    int shown = 0;
    if (count > 0) {
        const int top = scroll->verticalScrollBar()->value();
        // A viewport without height yet still counts as one row high, so at least one record is
        // bound.
        const int view = std::max(ROW_H, scroll->viewport()->height());
        first = std::clamp(top / ROW_H, 0, count - 1);
        const int last = std::clamp((top + view - 1) / ROW_H, first, count - 1);
        shown = last - first + 1;
    }
    // The pool grows to the largest number of rows needed so far; surplus widgets are hidden and
    // kept for later.
    while (int(_pool.size()) < shown)
        _make_row();
    const int w = std::max(1, width());
    for (int k = 0; k < int(_pool.size()); ++k) {
        ListRow* row = _pool[std::size_t(k)];
        if (k >= shown) {
            row->hide();
            continue;
        }
        const MacroRow& record = _records[std::size_t(first + k)];
        row->record_index = record.index;
        if (row->edit_btn->label() != _edit_label)
            row->set_edit_label(_edit_label);
        // The position is in list_host coordinates, so a bound row moves with the host until the
        // next binding.
        row->setGeometry(0, (first + k) * ROW_H, w, ROW_H);
        row->set_content(record.text, record.tip, record.bold, record.selected, record.always_tip);
        row->show();
    }
}

QList<QWidget*> MacroMenu::row_widgets() const
{
    if (_records.empty())
        return {_empty};
    // isHidden looks at the row's own state, so the answer holds even while the level itself is
    // not on screen.
    QList<QWidget*> widgets;
    for (ListRow* row : _pool)
        if (!row->isHidden())
            widgets.append(row);
    return widgets;
}

void MacroMenu::_fit_rows()
{
    // The scroll area does not resize its widget here, so the host and its rows have to be given
    // the level's width explicitly.
    const int w = std::max(1, width());
    list_host->setFixedWidth(w);
    _empty->setGeometry(0, 0, w, ROW_H);
    for (ListRow* row : _pool)
        row->setFixedWidth(w);
}

bool MacroMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scroll->viewport() && event->type() == QEvent::Resize)
        _bind_rows();
    return QWidget::eventFilter(watched, event);
}

void MacroMenu::_place_strips()
{
    _left_strip->setGeometry(0, 0, DRAG, height());
    _left_strip->setVisible(_left_drag);
    _right_strip->setGeometry(width() - DRAG, 0, DRAG, height());
    _right_strip->show();
    // Raised above the column's widgets, since otherwise those would take the presses meant for
    // the edges.
    _left_strip->raise();
    _right_strip->raise();
}

void MacroMenu::set_left_drag(bool shown)
{
    _left_drag = shown;
    _place_strips();
}

void MacroMenu::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _place_strips();
    _fit_rows();
    _bind_rows();
}

void MacroMenu::keyPressEvent(QKeyEvent* event)
{
    // Enter is accepted so that it stops here and does not reach the parents.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    // Escape and everything else go on to the parents.
    event->ignore();
}

void MacroMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
}

void MacroMenu::reject() { Q_EMIT close_requested(); }

// ---- Fading ----------------------------------------------------------------

QGraphicsOpacityEffect* MacroMenu::fade_effect() const
{
    return qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
}

void MacroMenu::_stop_fade()
{
    if (_animation) {
        _animation->stop();
        // It may be the animation whose end runs this very call.
        _animation->deleteLater();
        _animation = nullptr;
    }
}

// Expects _stop_fade to have run: _animation is overwritten here, and an older animation still
// running would no longer be reachable.
void MacroMenu::_fade(QGraphicsOpacityEffect* effect, qreal from, qreal to, const QEasingCurve& curve,
                      std::function<void()> finished)
{
    auto* animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(dur(MED));
    animation->setEasingCurve(curve);
    connect(animation, &QPropertyAnimation::finished, this, std::move(finished));
    _animation = animation;
    effect->setOpacity(from);
    animation->start();
}

void MacroMenu::reveal()
{
    _stop_fade();
    ++_token;
    _after_hide = nullptr;  // a pending hide is dropped with its callback
    polish();
    show();
    raise();
    if (dur(MED) == 0) {
        setGraphicsEffect(nullptr);
        return;
    }
    // Setting a new effect deletes the old one, so a level caught halfway through a dismiss starts
    // again from 0. The effect is removed at the end, and the level then paints directly again.
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    const int token = _token;
    _fade(effect, 0.0, 1.0, curve_enter(), [this, token] {
        if (token == _token)
            setGraphicsEffect(nullptr);
    });
}

void MacroMenu::dismiss(std::function<void()> callback)
{
    _stop_fade();
    ++_token;
    if (isHidden()) {
        _after_hide = nullptr;
        if (callback)
            callback();
        return;
    }
    const int token = _token;
    // A second dismiss during a fade replaces the first one's callback, which then does not run.
    _after_hide = std::move(callback);
    if (dur(MED) == 0) {
        _finish_dismiss(token);
        return;
    }
    QGraphicsOpacityEffect* effect = fade_effect();
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(1.0);
        setGraphicsEffect(effect);
    }
    // Starts from the present opacity: a reveal interrupted at 0.6 fades from 0.6 to 0 without a
    // jump.
    _fade(effect, effect->opacity(), 0.0, curve_exit(), [this, token] { _finish_dismiss(token); });
}

void MacroMenu::_finish_dismiss(int token)
{
    if (token != _token)
        return;
    hide();
    setGraphicsEffect(nullptr);
    // The callback is moved out before it runs, so that it may itself reveal or dismiss this level
    // and set _after_hide anew.
    std::function<void()> callback = std::move(_after_hide);
    _after_hide = nullptr;
    if (callback)
        callback();
}

}  // namespace nv
