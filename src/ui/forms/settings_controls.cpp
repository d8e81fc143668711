/*
 * Provides a drop-down and a line edit that size themselves to their content. When that changes
 * their width, they ask the parent row to place them again, since such a row lays its controls out
 * by hand and reads their width. The drop-down keeps its entries in _items, and both mouse and
 * keys open a menu whose actions lead back to setCurrentIndex(). The line edit has a transparent
 * background and leaves its focus look to the parent, so it repaints the parent when focus comes
 * or goes.
 */
#include "ui/forms/settings_controls.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_page.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/outside_text.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace nv {

using form_style::CHOICE_CHROME;
using form_style::CONTROL_H;

namespace {

constexpr int CHOICE_MAX = 240;
constexpr int CHOICE_MIN = 96;
constexpr int TEXT_X = 10;  // the text area's inset from the left
constexpr int CHEVRON = 16;
constexpr int CHEVRON_RIGHT = 26;  // the chevron's left edge from the right edge
constexpr int MENU_DROP = 4;       // the menu's top below the choice's bottom
constexpr int TEXT_MIN = 140;
constexpr int TEXT_MAX = 220;
constexpr int NUMBER_WIDTH = 72;

QFont control_font() { return chrome_font(form_style::CONTROL_PX); }

// Asks the row that holds the control to place it again.
void relayout_parent(QWidget& control)
{
    // ManualRow is no QObject, hence dynamic_cast. With no parent, or a parent of another kind,
    // nothing happens, so a control can be filled before it is put into a row.
    if (auto* row = dynamic_cast<ManualRow*>(control.parentWidget()))
        row->relayout();
}

void repaint_parent(QWidget& control)
{
    if (QWidget* parent = control.parentWidget())
        parent->update();
}

}  // namespace

// ---- SettingsChoice ------------------------------------------------------------

SettingsChoice::SettingsChoice(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setAutoFillBackground(false);
    // A plain QWidget subclass gets its style sheet background only with this attribute. The
    // selector below writes the namespace's :: as --, as Qt style sheets require.
    setAttribute(Qt::WA_StyledBackground, true);
    // Scoped to the choice itself, so that its menu keeps its own look.
    setStyleSheet(QStringLiteral("nv--SettingsChoice { background: transparent; border: none; }"));
    setFont(control_font());
    setFixedSize(CHOICE_MIN, CONTROL_H);
}

QString SettingsChoice::itemText(int index) const { return _items.text(index); }

QVariant SettingsChoice::currentData() const { return _items.current_data(); }

int SettingsChoice::findData(const QVariant& data) const { return _items.find(data); }

void SettingsChoice::clear()
{
    _items.clear();
    _sync_width();
    update();
}

void SettingsChoice::addItem(const QString& text, const QVariant& data)
{
    _items.add(text, data);
    _sync_width();
    update();
}

void SettingsChoice::setCurrentIndex(int index)
{
    const ChoiceItems::Pick picked = _items.pick(index);
    // An ignored pick leaves everything as it was. Any other refreshes the tooltip and the text,
    // but only a real change is announced.
    if (picked == ChoiceItems::Pick::Ignored)
        return;
    _sync_tip();
    update();
    // Emitted last, so that a slot already finds the new index and tooltip in place.
    if (picked == ChoiceItems::Pick::Changed && !signalsBlocked())
        Q_EMIT currentIndexChanged(index);
}

// Sizes the drop-down for its widest item, not the current one, so that picking another entry does
// not move it. A sum of 70 gives 96, 180 stays 180 and 300 gives 240.
void SettingsChoice::_sync_width()
{
    const int widest = _items.widest(QFontMetrics(control_font()));
    const int w = std::min(CHOICE_MAX, std::max(CHOICE_MIN, widest + CHOICE_CHROME));
    if (size() != QSize(w, CONTROL_H)) {
        setFixedSize(w, CONTROL_H);
        // Only a changed size reaches the row, which spares it a layout pass for most items added
        // in a loop.
        relayout_parent(*this);
    }
    // Needed even at an unchanged size, because the items, and with them the current text, may
    // differ.
    _sync_tip();
}

int SettingsChoice::_text_area() const { return std::max(0, width() - CHOICE_CHROME); }

void SettingsChoice::_sync_tip()
{
    const QString text = currentText();
    const bool cut = QFontMetrics(control_font()).horizontalAdvance(text) > _text_area();
    setToolTip(cut ? plain_tooltip(text) : QString());
}

QString SettingsChoice::shown_text() const
{
    return QFontMetrics(control_font()).elidedText(currentText(), Qt::ElideRight, _text_area());
}

bool SettingsChoice::menu_open() const { return _menu && _menu->isVisible(); }

void SettingsChoice::_popup()
{
    if (_items.empty())
        return;
    // A second press or key while the menu is open closes it instead of opening another.
    if (menu_open()) {
        _menu->close();
        return;
    }
    // The menu is built anew at each opening, so it shows the present items and marks the present
    // index. The old one is deleted once control is back in the event loop.
    if (_menu)
        _menu->deleteLater();
    auto* menu = new RoundedMenu(this);
    menu->setStyleSheet(form_style::menu_qss());
    menu->setFont(control_font());
    for (int i = 0; i < count(); ++i) {
        // Each action captures its index by value, as i has moved on by the time an entry is
        // picked.
        QAction* action = menu->addAction(_items[i].text, [this, i] { setCurrentIndex(i); });
        if (i == _items.current())
            menu->setActiveAction(action);
    }
    _menu = menu;
    // popup() returns without waiting for a choice; the pick arrives later through the action.
    menu->popup(mapToGlobal(QPoint(0, height() + MENU_DROP)));
}

void SettingsChoice::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    _popup();
    event->accept();
}

void SettingsChoice::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
    case Qt::Key_F4:
        _popup();
        // Accepted even if there are no items to show, so that Enter does not go on to press a
        // dialog's default button.
        event->accept();
        return;
    default: QWidget::keyPressEvent(event);
    }
}

void SettingsChoice::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.setFont(control_font());
    painter.setPen(t.fg);
    painter.drawText(QRect(TEXT_X, 0, _text_area(), height()), Qt::AlignRight | Qt::AlignVCenter,
                     shown_text());
    const QPixmap chevron = tinted_pixmap(QStringLiteral("chevron-down"), t.muted, CHEVRON,
                                          devicePixelRatioF());
    // The chevron's left edge is 26 px from the right and it is 16 wide, leaving a margin of 10.
    // At a width of 96 it covers 70 to 86.
    painter.drawPixmap(width() - CHEVRON_RIGHT, (height() - CHEVRON) / 2, chevron);
}

// ---- SettingsField -------------------------------------------------------------

SettingsField::SettingsField(Kind kind, QWidget* parent) : QLineEdit(parent), _kind(kind)
{
    setFrame(false);
    setFont(control_font());
    setFixedHeight(CONTROL_H);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_StyledBackground, true);
    setFocusPolicy(Qt::StrongFocus);
    if (_kind == Kind::Number) {
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setFixedWidth(NUMBER_WIDTH);
    } else {
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setFixedWidth(TEXT_MIN);
        // textChanged fires for typed text and for setText() alike, so the width follows both.
        // Number fields keep their fixed width.
        connect(this, &QLineEdit::textChanged, this, &SettingsField::_follow_text);
    }
    restyle();
}

// Shows the start of a long text while the field is not being edited; a focused field keeps the
// cursor QLineEdit gave it. The base method is not virtual, so a call through a QLineEdit pointer
// skips this step.
void SettingsField::setText(const QString& text)
{
    QLineEdit::setText(text);
    if (_kind == Kind::Text && !hasFocus())
        setCursorPosition(0);
}

void SettingsField::_follow_text(const QString& text)
{
    const int advance = fontMetrics().horizontalAdvance(text) + form_style::FIELD_CHROME;
    // Kept between 140 and 220: an advance of 100 gives 140, 180 stays 180 and 300 gives 220,
    // beyond which the text scrolls.
    const int w = std::min(TEXT_MAX, std::max(TEXT_MIN, advance));
    // The limits are checked as well, since the width may match without being fixed.
    if (w == width() && minimumWidth() == w && maximumWidth() == w)
        return;
    setFixedWidth(w);
    relayout_parent(*this);
}

// The colours are written into the style sheet as text, so this must run again whenever the
// theme's tokens change.
void SettingsField::restyle()
{
    const Tokens& t = tokens();
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px 10px;"
                                 " color: %1; font-size: 14px; font-weight: 400;"
                                 " selection-background-color: %2; selection-color: %1; }")
                      .arg(hex(t.fg), hex(t.selection)));
}

void SettingsField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    repaint_parent(*this);
}

void SettingsField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Brings the start of the text back into view after editing.
    if (_kind == Kind::Text)
        setCursorPosition(0);
    repaint_parent(*this);
}

void SettingsField::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter does not reach QLineEdit here, so a text field emits no returnPressed; a number field
    // passes the key on.
    if (enter && _kind == Kind::Text) {
        // Consumed, so that the dialog neither accepts nor presses a button.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace nv
