/*
 * Draws a drop-down choice by hand and opens a menu to change it. Items and the current index live
 * in the item model, while status colours and labels sit in separate lists matched by item data.
 * Changes to the items go through _sync_width(), which fits a short choice to its widest text and
 * refreshes the tooltip. A menu is built anew for each opening, and refill_menu() updates it while
 * it is visible. Picking a row leads to setCurrentIndex(), which repaints and then signals the
 * change.
 */
#include "ui/forms/session_choice.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_page.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/paint.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

#include <algorithm>

namespace nv {

namespace {

constexpr int TEXT_X = 10;  // text (or swatch) inset from the left
constexpr int SWATCH = 16;
// Text normally ends 34 px from the right edge; with a dot it ends 58 px from it, leaving 14 px
// before the dot.
constexpr int STATUS_ROOM = 24;  // room a status dot takes from the text
constexpr int DOT = 10;
constexpr int DOT_RIGHT = 44;  // dot's left edge from the right edge
constexpr int CHEVRON = 16;
// The 16 px chevron ends 10 px from the right edge, mirroring the text inset, and starts 8 px
// after the dot.
constexpr int CHEVRON_RIGHT = 26;

QFont control_font() { return chrome_font(form_style::CONTROL_PX); }

// Empty data and zero stand for "no colour" in a swatch choice.
bool blank(const QVariant& data)
{
    if (!data.isValid() || data.isNull())
        return true;
    if (numeric_data(data))
        return data.toDouble() == 0;
    if (data.metaType().id() == QMetaType::QString)
        return data.toString().isEmpty();
    return false;
}

}  // namespace

SessionChoice::SessionChoice(Mode mode, bool swatch, QWidget* parent)
    : QWidget(parent), _mode(mode), _swatch(swatch)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFont(control_font());
    if (_mode == Mode::Wide) {
        setMinimumWidth(32);
        setFixedHeight(form_style::CONTROL_H);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        // There are no items yet, so a short choice starts at its smallest width and grows as they
        // are added.
        setFixedSize(SHORT_MIN, form_style::CONTROL_H);
    }
}

QString SessionChoice::itemText(int index) const { return _items.text(index); }

void SessionChoice::setItemText(int index, const QString& text)
{
    // Tested here as well as in the model, so that a bad index causes no resize or repaint.
    if (index < 0 || index >= count())
        return;
    _items.set_text(index, text);
    _sync_width();
    update();
}

QVariant SessionChoice::currentData() const { return _items.current_data(); }

int SessionChoice::findData(const QVariant& data) const { return _items.find(data); }

// Drops the status entries with the items. No currentIndexChanged is emitted, although the index
// becomes -1.
void SessionChoice::clear()
{
    _items.clear();
    _status_colors.clear();
    _status_labels.clear();
    _sync_width();
    update();
}

// The first item becomes current without a currentIndexChanged signal.
void SessionChoice::addItem(const QString& text, const QVariant& data)
{
    _items.add(text, data);
    _sync_width();
    update();
}

void SessionChoice::setCurrentIndex(int index)
{
    const ChoiceItems::Pick picked = _items.pick(index);
    if (picked == ChoiceItems::Pick::Ignored)
        return;
    // Done even when the index stays the same. The width needs no update, because it depends on
    // the widest item and not on the current one.
    _sync_tip();
    update();
    // Emitted last, so that slots already see the new index and tooltip.
    if (picked == ChoiceItems::Pick::Changed && !signalsBlocked())
        Q_EMIT currentIndexChanged(index);
}

void SessionChoice::set_framed(bool framed)
{
    _framed = framed;
    update();
}

// An open menu keeps showing the old state until refill_menu() is called.
void SessionChoice::set_status_color(const QVariant& data, const QString& color, const QString& label)
{
    _store(_status_colors, data, color);
    _store(_status_labels, data, label);
    update();
}

void SessionChoice::set_swatch(SwatchGetter getter)
{
    _getter = std::move(getter);
    update();
}

bool SessionChoice::menu_open() const { return _menu && _menu->isVisible(); }

// Without a swatch, a widest text of 100 px gives 100 + 44 plus the slack, then held between the
// two limits. Longer texts are elided when painted.
int SessionChoice::preferred_width() const
{
    const int widest = _items.widest(QFontMetrics(control_font()));
    const int width = widest + form_style::CHOICE_CHROME + CHOICE_TEXT_SLACK + (_swatch ? SWATCH_EXTRA : 0);
    return std::clamp(width, SHORT_MIN, SHORT_MAX);
}

void SessionChoice::_sync_width()
{
    if (_mode == Mode::Wide) {
        setFixedHeight(form_style::CONTROL_H);
        _sync_tip();
        return;
    }
    const QSize before = size();
    setFixedSize(preferred_width(), form_style::CONTROL_H);
    _sync_tip();
    auto* row = dynamic_cast<ManualRow*>(parentWidget());
    // The row is laid out again only if the width really changed, and not while it is laying out
    // its children, which would re-enter the layout.
    if (size() != before && row && !row->_laying)
        row->relayout();
}

// A choice 200 px wide without a swatch leaves 156 px. The room for a status dot is not taken off
// here; painting does that.
int SessionChoice::text_area() const
{
    return std::max(0, width() - form_style::CHOICE_CHROME - (_swatch ? SWATCH_EXTRA : 0));
}

void SessionChoice::_sync_tip()
{
    const QString text = currentText();
    const bool cut = QFontMetrics(control_font()).horizontalAdvance(text) > text_area();
    setToolTip(cut ? plain_tooltip(text) : QString());
}

// Elides the text to the room left beside a status dot. If the text ends in two spaces and the
// status label, only the part before them is shortened: with 100 px of room and an ending of 40
// px, the head gets 60 px.
QString SessionChoice::shown_text() const
{
    const QFontMetrics metrics(control_font());
    const QVariant data = currentData();
    const bool has_status = !_lookup(_status_colors, data).isEmpty();
    const int room = std::max(0, text_area() - (has_status ? STATUS_ROOM : 0));
    const QString text = currentText();
    const QString label = _lookup(_status_labels, data);
    if (!label.isEmpty()) {
        const QString ending = QStringLiteral("  ") + label;
        const int ending_width = metrics.horizontalAdvance(ending);
        // Cut the description and keep the state readable.
        if (text.endsWith(ending) && ending_width < room) {
            const QString head = text.left(text.size() - ending.size());
            return metrics.elidedText(head, Qt::ElideRight, room - ending_width) + ending;
        }
    }
    return metrics.elidedText(text, Qt::ElideRight, room);
}

void SessionChoice::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    if (_framed) {
        if (hasFocus() && isEnabled()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(t.focus, 2));
            painter.setBrush(t.field);
            // Inset by 1 px so that the 2 px pen, centred on the outline, stays inside the widget.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
            painter.setRenderHint(QPainter::Antialiasing, false);
        } else {
            paint_round_frame(painter, rect(), t.field, t.line);
        }
    }
    painter.setFont(control_font());
    int x = TEXT_X;
    if (_swatch) {
        const QString color = _swatch_color(currentData());
        if (!color.isEmpty())
            painter.fillRect(QRect(x, (height() - SWATCH) / 2, SWATCH, SWATCH), QColor(color));
        // Moves on even when no colour was drawn, so texts line up whether or not the item has
        // one.
        x += SWATCH_EXTRA;
    }
    const QString status = _lookup(_status_colors, currentData());
    // Must take off the same room as shown_text(), or the elided text would be clipped or run
    // under the dot.
    const int text_width = std::max(0, text_area() - (status.isEmpty() ? 0 : STATUS_ROOM));
    painter.setPen(isEnabled() ? t.fg : t.faint);
    painter.drawText(QRect(x, 0, text_width, height()), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
    if (!status.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(status));
        painter.drawEllipse(QRectF(width() - DOT_RIGHT, (height() - DOT) / 2, DOT, DOT));
    }
    const QPixmap chevron = tinted_pixmap(QStringLiteral("chevron-down"), isEnabled() ? t.muted : t.faint,
                                          CHEVRON, devicePixelRatioF());
    painter.drawPixmap(width() - CHEVRON_RIGHT, (height() - CHEVRON) / 2, chevron);
}

void SessionChoice::_popup()
{
    if (!isEnabled() || _items.empty())
        return;
    // Opening again while the menu is visible closes it, so the same key or click works as a
    // toggle.
    if (menu_open()) {
        _menu->close();
        return;
    }
    if (_menu)
        _menu->deleteLater();
    auto* menu = new RoundedMenu(this);
    menu->setStyleSheet(form_style::menu_qss());
    menu->setFont(control_font());
    // Set before _fill_menu(), which reads the member.
    _menu = menu;
    _fill_menu();
    connect(menu, &QMenu::aboutToHide, this, &SessionChoice::popupClosed);
    // Listeners run before the menu is visible: menu_open() is still false here and refill_menu()
    // would do nothing.
    Q_EMIT popupOpened();
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

// Status rows need at least one stored colour; a swatch choice keeps plain rows with icons.
bool SessionChoice::_status_menu() const { return !_status_colors.isEmpty() && !_swatch; }

void SessionChoice::_fill_menu()
{
    QMenu* menu = _menu;
    if (_status_menu()) {
        for (int i = 0; i < count(); ++i) {
            auto* action = new QWidgetAction(menu);
            auto* row = new StatusMenuRow(
                _items[i].text, _lookup(_status_colors, _items[i].data),
                [this, i, menu] {
                    // The index changes before the menu closes, so currentIndexChanged comes ahead
                    // of popupClosed. The row is a widget of its own, hence the explicit close.
                    setCurrentIndex(i);
                    menu->close();
                },
                _items[i].data);
            // The action takes ownership of the row, so deleting the action deletes both.
            action->setDefaultWidget(row);
            menu->addAction(action);
        }
        return;
    }
    // Holds because _popup() is the only place that sets the member, and it creates this type.
    auto* rounded = static_cast<RoundedMenu*>(menu);
    for (int i = 0; i < count(); ++i) {
        QAction* action = rounded->addAction(_items[i].text, [this, i] { setCurrentIndex(i); });
        const QString color = _swatch ? _swatch_color(_items[i].data) : QString();
        if (!color.isEmpty())
            action->setIcon(_swatch_icon(color, devicePixelRatioF()));
        // Highlights the current item, so that arrow keys start from it.
        if (i == _items.current())
            menu->setActiveAction(action);
    }
}

// Updates status rows in place when they still stand for the same items in the same order, and
// otherwise rebuilds the menu. In-place updates keep the row widgets, and with them the menu,
// undisturbed while the user is pointing at it.
void SessionChoice::refill_menu()
{
    if (!menu_open())
        return;
    QMenu* menu = _menu;
    const QList<QAction*> actions = menu->actions();
    QList<StatusMenuRow*> rows;
    for (QAction* action : actions) {
        auto* widget_action = qobject_cast<QWidgetAction*>(action);
        auto* row = widget_action ? qobject_cast<StatusMenuRow*>(widget_action->defaultWidget()) : nullptr;
        // One plain action leaves fewer rows than actions, which forces the rebuild below.
        if (!row)
            break;
        rows.append(row);
    }
    bool same_items = rows.size() == actions.size() && rows.size() == count();
    for (int i = 0; same_items && i < count(); ++i)
        same_items = same_data(rows[i]->data, _items[i].data);
    if (same_items) {
        bool changed = false;
        for (int i = 0; i < count(); ++i) {
            // The |= operator does not short-circuit, so both setters run for each row even after
            // a change was found.
            changed |= rows[i]->set_text(_items[i].text);
            changed |= rows[i]->set_color(_lookup(_status_colors, _items[i].data));
        }
        const QSize hint = menu->sizeHint();
        // The menu grows when a text needs more width but does not shrink for a narrower one;
        // height differences of up to 2 px are ignored.
        if (changed && (hint.width() > menu->width() || std::abs(hint.height() - menu->height()) > 2))
            menu->resize(hint);
        return;
    }
    // Keeps the menu from emitting signals while its actions are swapped.
    const QSignalBlocker blocker(menu);
    for (QAction* action : actions) {
        menu->removeAction(action);
        action->deleteLater();
    }
    _fill_menu();
}

// The getter is not called for blank data, so it need not handle "no colour" values.
QString SessionChoice::_swatch_color(const QVariant& data) const
{
    if (!_getter || blank(data))
        return {};
    return _getter(data);
}

// An empty result means no entry, which is unambiguous because _store() does not keep empty
// values.
QString SessionChoice::_lookup(const QList<Entry>& entries, const QVariant& data)
{
    for (const Entry& entry : entries)
        if (same_data(entry.data, data))
            return entry.value;
    return {};
}

// Keeps at most one entry per data value. Numbers match across types, so an entry stored under int
// 3 is replaced or removed through double 3.0.
void SessionChoice::_store(QList<Entry>& entries, const QVariant& data, const QString& value)
{
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return same_data(entry.data, data); });
    if (value.isEmpty()) {
        if (found != entries.end())
            entries.erase(found);
    } else if (found != entries.end()) {
        found->value = value;
    } else {
        entries.append({data, value});
    }
}

// A wide choice gets its width from its row, so whether the text fits can change here without any
// change to the items.
void SessionChoice::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _sync_tip();
}

void SessionChoice::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Focus is taken before the menu opens.
    setFocus(Qt::MouseFocusReason);
    _popup();
    event->accept();
}

void SessionChoice::keyPressEvent(QKeyEvent* event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // Keys not listed, such as Up, go to the base class and do not step through the items.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_F4:
        _popup();
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void SessionChoice::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void SessionChoice::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Without a frame this widget paints no focus ring, so its own look does not change.
    if (_framed)
        update();
}

void SessionChoice::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (_framed)
        update();
}

}  // namespace nv
