/*
 * Paints a push button and a check box from the active theme's tokens. ChromeButton works out a
 * target fill and border from its role, flags, focus and pointer state; pointer and focus events
 * move the shown colours there by animation, while restyle and a change of the enabled state
 * settle them at once. Painting reads the shown fill and border but takes the ink straight from
 * the state, so captions and icons change colour without a fade. CheckBox has no animation and
 * picks its colours anew at each paint. Both measure their captions for sizeHint and pin that as
 * minimum width.
 */
#include "ui/widgets/buttons.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/paint.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace nv {

namespace {

// Height of both controls, and the side of an icon-mode button.
constexpr int HEIGHT = 32;
constexpr int ICON = 16;
constexpr int PADDING = 12;       // caption and icon inset from the left
constexpr int ICON_ADVANCE = 24;  // room an icon takes before the caption
constexpr qreal RADIUS = 6;

const QColor CLEAR(0, 0, 0, 0);

// Takes the colour by value, so the token passed in keeps its own alpha.
QColor with_alpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Captions are painted literally, so an "&" in one must not become a
// mnemonic shortcut either.
void show_text(QAbstractButton& button, const QString& text)
{
    // setText derives a shortcut from an "&" in the text, so the shortcut has to be cleared after
    // it, not before.
    button.setText(text);
    button.setShortcut({});
}

// Ties an animation to one colour member: each step writes the member and asks for a repaint.
// `shown` is held by reference, so it must belong to the owner, which is also the connection's
// context and the animation's parent.
QVariantAnimation* colour_animation(QWidget* owner, QColor& shown)
{
    auto* animation = new QVariantAnimation(owner);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [owner, &shown](const QVariant& v) {
        shown = v.value<QColor>();
        owner->update();
    });
    return animation;
}

}  // namespace

// ---- ChromeButton --------------------------------------------------------------

ChromeButton::ChromeButton(const QString& role, QWidget* parent)
    : QPushButton(parent),
      _role(role),
      _fill(tokens().button),
      _border(tokens().line),
      _fill_animation(colour_animation(this, _fill)),
      _border_animation(colour_animation(this, _border))
{
    setFlat(true);
    // Push buttons in a dialog are auto-default otherwise, and Enter could then click one the user
    // did not mean.
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // The checked state takes part in both the fill and the border, so a toggle settles the two
    // again.
    connect(this, &QAbstractButton::toggled, this, [this] { restyle(); });
    restyle();
}

void ChromeButton::set_role(const QString& role)
{
    _role = role;
    restyle();
}

void ChromeButton::set_label(const QString& text)
{
    // Kept apart from the shown text, which is empty in icon mode; set_icon_mode needs it to bring
    // the caption back.
    _label = text;
    if (_icon_mode) {
        setToolTip(plain_tooltip(text));
        show_text(*this, {});
    } else {
        show_text(*this, text);
        // Measured with the present font and icon name, so an icon named earlier adds its 24 px.
        setMinimumWidth(sizeHint().width());
    }
    updateGeometry();
}

void ChromeButton::set_icon_name(const QString& name)
{
    _icon_name = name;
    update();
}

void ChromeButton::set_icon_mode(bool enabled)
{
    _icon_mode = enabled;
    if (enabled) {
        show_text(*this, {});
        setToolTip(plain_tooltip(_label));
        setFixedSize(HEIGHT, HEIGHT);
    } else {
        // The caption returns first because sizeHint below measures text(). setFixedSize had
        // pinned both dimensions, so the maximum is released, the height fixed again and the
        // minimum width raised from 32 to the new hint.
        show_text(*this, _label);
        setToolTip({});
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setFixedHeight(HEIGHT);
        setMinimumWidth(sizeHint().width());
    }
    updateGeometry();
    update();
}

void ChromeButton::set_split(bool enabled)
{
    _split = enabled;
    update();
}

void ChromeButton::set_external_ring(bool enabled)
{
    _external_ring = enabled;
    update();
}

void ChromeButton::set_quiet(bool enabled)
{
    _quiet = enabled;
    setAutoFillBackground(false);
    setFlat(true);
    restyle();
}

void ChromeButton::restyle()
{
    _settle();
    setFont(chrome_font(14, _is("primary") ? QFont::DemiBold : QFont::Normal));
    update();
}

void ChromeButton::pulse()
{
    // Ends a running hover or press move, which shares this animation and would go on writing the
    // fill.
    _fill_animation->stop();
    const Tokens& t = tokens();
    // Without a duration the button goes straight to the colour the flash would end on.
    if (dur(MED) == 0) {
        _fill = t.primary;
        update();
        return;
    }
    _fill_animation->setDuration(MED);
    _fill_animation->setEasingCurve(curve_enter());
    _fill_animation->setKeyValues({{0.0, t.primary}, {0.5, t.primary_pressed}, {1.0, t.primary}});
    _fill_animation->start();
}

// The first match wins. Banner comes before quiet, disabled before the pointer states, pressed
// before checked, and checked before hovered; a checked normal button therefore keeps its selected
// fill under the pointer.
QColor ChromeButton::_target_fill() const
{
    const Tokens& t = tokens();
    const bool enabled = isEnabled();
    const bool pointed = _hovered || _pressed;
    if (_is("banner"))
        return with_alpha(t.banner_fg, enabled && _pressed ? 0.14 : enabled && _hovered ? 0.08 : 0.0);
    if (_quiet)
        return enabled && pointed ? t.hover : CLEAR;
    if (!enabled)
        return t.button;
    if (_pressed)
        return _is("primary") ? t.primary_pressed : _is("danger") ? t.danger_pressed : t.pressed;
    if (isChecked() && _is("normal"))
        return t.selected;
    if (_hovered)
        return _is("primary") ? t.primary_hover : _is("danger") ? t.danger_hover : t.hover;
    if (_is("primary"))
        return t.primary;
    if (_is("danger"))
        return t.danger;
    if (_is("subtle"))
        return CLEAR;
    return t.button;
}

// Quiet buttons have no border even when focused; otherwise focus outranks role and checked state.
// Enabled primary and danger buttons take the fill colour, so no separate edge shows.
QColor ChromeButton::_target_border() const
{
    const Tokens& t = tokens();
    if (_quiet)
        return CLEAR;
    if (hasFocus())
        return t.focus;
    if (_is("banner"))
        return CLEAR;
    if (isChecked() && _is("normal"))
        return t.focus;
    if ((_is("primary") || _is("danger")) && isEnabled())
        return _target_fill();
    if (_is("subtle") && !_hovered && !_pressed)
        return CLEAR;
    return t.line;
}

// Quiet is tested first, so such a button ignores its role here. "danger_text" differs from
// "normal" in its ink while enabled, not in its fill.
QColor ChromeButton::ink_color() const
{
    const Tokens& t = tokens();
    if (_quiet)
        return !isEnabled() ? t.faint : _hovered || _pressed ? t.fg : t.muted;
    if (!isEnabled())
        return t.faint;
    if (_is("primary"))
        return t.on_primary;
    if (_is("danger"))
        return t.on_danger;
    if (_is("danger_text"))
        return t.error;
    if (_is("banner"))
        return t.banner_fg;
    return t.fg;
}

void ChromeButton::_move_fill(const QEasingCurve& curve)
{
    const QColor target = _target_fill();
    play_variant(_fill_animation, _fill, target, FAST, curve, [this](const QVariant& v) {
        _fill = v.value<QColor>();
        update();
    });
    // Filled roles keep their border on the fill; subtle and banner buttons
    // show a border only under the pointer. The rest keep theirs.
    if ((_is("primary") || _is("danger")) && !hasFocus())
        _move_border(target, curve);
    else if (_is("subtle") || _is("banner"))
        _move_border(_target_border(), curve);
}

void ChromeButton::_move_border(const QColor& to, const QEasingCurve& curve)
{
    play_variant(_border_animation, _border, to, FAST, curve, [this](const QVariant& v) {
        _border = v.value<QColor>();
        update();
    });
}

// The animations must stop before the colours are set, or their next step would overwrite them.
void ChromeButton::_settle()
{
    _fill_animation->stop();
    _border_animation->stop();
    _fill = _target_fill();
    _border = _target_border();
}

QSize ChromeButton::sizeHint() const
{
    if (_icon_mode || text().isEmpty())
        return {HEIGHT, HEIGHT};
    // The 32 px are the 12 px inset on both sides plus 8 px to spare. A 60 px caption with an icon
    // gives 32 + 60 + 24 = 116.
    const int width = HEIGHT + fontMetrics().horizontalAdvance(text())
                      + (_icon_name.isEmpty() ? 0 : ICON_ADVANCE);
    return {std::max(HEIGHT, width), HEIGHT};
}

QSize ChromeButton::minimumSizeHint() const { return sizeHint(); }

void ChromeButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    // Noted even while disabled, so that a button enabled under the pointer settles on its hover
    // fill.
    _hovered = true;
    if (isEnabled())
        _move_fill(curve_enter());
}

void ChromeButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    _hovered = false;
    // Pressed is dropped too, so the pressed fill does not outlast the pointer's stay.
    _pressed = false;
    if (isEnabled())
        _move_fill(curve_exit());
}

void ChromeButton::mousePressEvent(QMouseEvent* event)
{
    _pressed = true;
    _move_fill(curve_enter());
    QPushButton::mousePressEvent(event);
}

void ChromeButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The state and the move come before the base call, which emits clicked. A slot that restyles
    // or pulses the button then has the last word on its colours.
    _pressed = false;
    _move_fill(curve_exit());
    QPushButton::mouseReleaseEvent(event);
}

void ChromeButton::focusInEvent(QFocusEvent* event)
{
    QPushButton::focusInEvent(event);
    if (!_external_ring)
        _move_border(tokens().focus, curve_enter());
}

void ChromeButton::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    if (!_external_ring)
        _move_border(_target_border(), curve_exit());
}

void ChromeButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // A change of the enabled state replaces the colours at once, cutting off any move still
    // running.
    if (event->type() == QEvent::EnabledChange) {
        _settle();
        update();
    }
}

void ChromeButton::_paint_frame(QPainter& painter) const
{
    if (hasFocus() && !_external_ring) {
        // A 2 px pen reaches 1 px to each side of its path, so the path is inset by 1 to keep the
        // whole ring inside the widget.
        painter.setPen(QPen(_border, 2));
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), RADIUS, RADIUS);
    } else {
        paint_round_frame(painter, rect(), _fill, _border, RADIUS);
    }
}

void ChromeButton::_paint_icon(QPainter& painter, int x, int y) const
{
    // Rendered for the screen's pixel ratio. If no pixmap results nothing is drawn, though the
    // caption still leaves room for the icon.
    const QPixmap icon = tinted_pixmap(_icon_name, ink_color(), ICON, devicePixelRatioF());
    if (!icon.isNull())
        painter.drawPixmap(x, y, icon);
}

void ChromeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int centre_x = (width() - ICON) / 2;
    const int centre_y = (height() - ICON) / 2;
    // Quiet buttons paint a square-cornered fill and the icon; frame, focus ring and caption are
    // left out.
    if (_quiet) {
        if (_fill.alpha() > 0)
            painter.fillRect(rect(), _fill);
        if (!_icon_name.isEmpty())
            _paint_icon(painter, centre_x, centre_y);
        return;
    }
    _paint_frame(painter);
    const bool has_icon = !_icon_name.isEmpty();
    if (has_icon && text().isEmpty()) {
        _paint_icon(painter, centre_x, centre_y);
        return;
    }
    int start = PADDING;
    if (has_icon) {
        _paint_icon(painter, PADDING, centre_y);
        start += ICON_ADVANCE;
    }
    painter.setPen(ink_color());
    painter.setFont(font());
    if (has_icon) {
        // The caption ends 12 px before the right edge: at a width of 120 it starts at 36 and gets
        // 72 px. The max keeps a very narrow button from giving a negative width.
        const QRect box(start, 0, std::max(0, width() - PADDING - start), height());
        painter.drawText(box, Qt::AlignVCenter | (_split ? Qt::AlignRight : Qt::AlignLeft), text());
    } else {
        // Without an icon the caption is centred and the split setting has no effect.
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}

// ---- CheckBox ----------------------------------------------------------------------

CheckBox::CheckBox(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(chrome_font(14));
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

void CheckBox::set_label(const QString& text)
{
    show_text(*this, text);
    setMinimumWidth(sizeHint().width());
}

void CheckBox::set_split(bool enabled)
{
    _split = enabled;
    update();
}

// The outline takes the same radius as the fill here, whereas the defaults differ slightly. Inset,
// side and gap move the caption, so the minimum width is measured again.
void CheckBox::set_metrics(qreal inset, qreal side, qreal radius, qreal gap)
{
    _inset = inset;
    _side = side;
    _radius = radius;
    _outline_radius = radius;
    _gap = gap;
    setMinimumWidth(sizeHint().width());
    update();
}

QSize CheckBox::sizeHint() const
{
    // With the default metrics a 50 px caption needs 4 + 14 + 4 + 50 + 8 = 80 px; short captions
    // are held to at least 32.
    const int width = int(_inset + _side + _gap) + fontMetrics().horizontalAdvance(text()) + 8;
    return {std::max(HEIGHT, width), HEIGHT};
}

QSize CheckBox::minimumSizeHint() const { return sizeHint(); }

void CheckBox::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void CheckBox::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

void CheckBox::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
}

void CheckBox::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
}

void CheckBox::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    const bool enabled = isEnabled();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(_inset, (height() - _side) / 2, _side, _side);

    // The ring may stand out no further than the inset, so its path does not start left of the
    // widget. With an inset of 0 there is no room and no ring.
    if (const qreal outset = std::min(2.5, _inset); hasFocus() && outset > 0) {
        painter.setPen(QPen(t.focus, 1.5));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = box.adjusted(-outset, -outset, outset, outset);
        painter.drawRoundedRect(ring, _radius + 1, _radius + 1);
    }

    QColor border = enabled ? t.control_line : t.faint;
    // Hover shows on the outline of an unchecked, enabled box; once checked, the outline takes the
    // fill colour.
    if (_hovered && enabled && !isChecked())
        border = t.focus;
    QColor fill = t.canvas;
    if (isChecked()) {
        fill = enabled ? t.primary : t.faint;
        border = fill;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, _radius, _radius);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // Drawn apart from the fill because the radii can differ. The half-pixel inset keeps the 1 px
    // line within the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), _outline_radius, _outline_radius);

    if (isChecked()) {
        QPen pen(enabled ? t.on_primary : t.button, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // The mark is placed by fixed distances from the box edges. For the default box at (4, 9)
        // with side 14 it runs (7, 16), (10, 19.5), (15.5, 13).
        const qreal middle = box.top() + _side / 2;
        const QPointF mark[] = {{box.left() + 3, middle},
                                {box.left() + 6, box.bottom() - 3.5},
                                {box.right() - 2.5, box.top() + 4}};
        painter.drawPolyline(mark, 3);
    }

    painter.setPen(enabled ? t.fg : t.faint);
    painter.setFont(font());
    const int x0 = int(_inset + _side + _gap);
    if (_split) {
        // Ends 12 px before the right edge, level with a split ChromeButton of the same width: at
        // 120 px with default metrics it spans 26 to 108.
        const QRect caption(x0 + 4, 0, std::max(0, width() - x0 - 4 - 12), height());
        painter.drawText(caption, Qt::AlignVCenter | Qt::AlignRight, text());
    } else {
        painter.drawText(QRect(x0, 0, std::max(0, width() - x0), height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }
}

}  // namespace nv
