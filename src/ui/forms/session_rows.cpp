/*
 * Lays out and paints the rows of a form by hand. A new name, note, side button or size brings a
 * value or check row to relayout(), which wraps the note, fixes the row's height, places the
 * controls and asks for a repaint; paintEvent() then draws from the stored lines and the controls'
 * geometry. A changed height goes through fix_height(), which tells the page so that it can fit
 * itself again. The resize that a pass causes leads back into relayout(), where the _laying flag
 * ends it. Rows paint the focus ring of their controls, because it lies outside the control's own
 * rectangle.
 */
#include "ui/forms/session_rows.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace nv {

using namespace form_style;

namespace {

constexpr int NARROW = 200;                                  // below this a row lays out page-wide
constexpr int MIN_WRAP = 40;                                 // narrowest note wrap
constexpr int MIN_NAME = 8;                                  // narrowest name area
constexpr int MIN_WIDE_CONTROL = 48;                         // a wide control keeps at least this
// A control starting at 36 leaves a name area of 36 - 28 = 8, which is just MIN_NAME.
constexpr int MIN_WIDE_LEFT = 36;                            // and starts no further left
constexpr int SIDE_GAP = 8;                                  // between a wide control and its side button
constexpr int BUTTON_GAP = 8;                                // between the buttons of an action row
constexpr int SHORT_NOTE_TOP = ROW_TOP + NAME_H + NOTE_GAP;  // 36
// Taken off a control's x, this gives the name area: the name starts at PAD_X and ends NAME_GAP
// before the control.
constexpr int NAME_AREA_CUT = PAD_X + NAME_GAP;              // 28
constexpr int HEADING_NOTE_TOP = 28;
constexpr int HEADING_TITLE_TOP = 8;
constexpr int HEADING_BOTTOM = 8;
constexpr int MARK_RIGHT = PAD_X + MARK;               // 28
// Centres the mark on the name's line, so that it stays put when notes make the row taller.
constexpr int MARK_Y = ROW_TOP + (NAME_H - MARK) / 2;  // 14

QFont name_font() { return chrome_font(NAME_PX, QFont::DemiBold); }

QFont note_font() { return chrome_font(NOTE_PX); }

// Whole pixels that hold the name's fractional advance, so that a name
// given exactly its own width is never elided.
int name_width(const QString& name)
{
    // An advance of 81.3 gives 82. A wide row starts its control from this width, so rounding down
    // would leave the name too little room.
    return int(std::ceil(QFontMetricsF(name_font()).horizontalAdvance(name)));
}

int rows_height(int lines) { return lines == 0 ? ROW_PLAIN : SHORT_NOTE_TOP + NOTE_H * lines + ROW_BOTTOM; }

// Below 200 px a widget counts as not laid out yet: a width of 199 gives PAGE_WIDTH, 200 stays
// 200. Without this, notes would wrap into a tall, narrow column and the page would be asked to
// fit that height.
int effective_width(const QWidget& widget) { return widget.width() < NARROW ? PAGE_WIDTH : widget.width(); }

// Sets the flag for the scope of a layout pass.
class Laying {
public:
    // relayout() tests the flag before it makes this object, so passes do not nest and the
    // destructor can simply clear the flag.
    explicit Laying(ManualRow& row) : _row(row) { _row._laying = true; }
    ~Laying() { _row._laying = false; }
    Laying(const Laying&) = delete;
    Laying& operator=(const Laying&) = delete;

private:
    ManualRow& _row;
};

void fix_height(QWidget& widget, int height)
{
    // The limits are compared too, since a widget may happen to have the right height without
    // being fixed to it. Leaving early also keeps the page from refitting when nothing changed.
    if (widget.height() == height && widget.minimumHeight() == height && widget.maximumHeight() == height)
        return;
    widget.setFixedHeight(height);
    // Comes after the new height is set, so that a refit measures the row as it is now.
    _notify_page(&widget);
}

}  // namespace

// Child widgets are painted over their parent, so the fill drawn here by the row shows behind a
// control whose own background is transparent.
void _paint_field(QPainter& painter, const QRect& control, bool error)
{
    const Tokens& t = tokens();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(t.field);
    painter.drawRoundedRect(QRectF(control), 6, 6);
    painter.restore();
    _paint_ring(painter, control, error ? t.error : t.focus);
}

void _paint_ring(QPainter& painter, const QRect& rect, const QColor& color, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on the grown rectangle, so the stroke reaches from the control's
    // edge to 2 px outside it. For a control at x = 100 the left side covers 98 to 100. The
    // default radius of 7 is the fill's 6 plus that 1 px growth.
    painter.drawRoundedRect(QRectF(rect).adjusted(-1, -1, 1, 1), radius, radius);
    painter.restore();
}

// ---- FormLine ------------------------------------------------------------------

FormLine::FormLine(QWidget* parent) : QWidget(parent)
{
    // Only the plain height is set here: a virtual call from this constructor would not reach a
    // subclass, so the rows below call relayout() at the end of their own constructors.
    setFixedHeight(ROW_PLAIN);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // The row's paintEvent() covers its whole rectangle, so Qt need not fill it first.
    setAutoFillBackground(false);
}

void FormLine::set_locked(bool locked)
{
    _locked = locked;
    // Unlocking waits for the pointer's next move to show the hover again.
    if (_locked)
        _sync_hover();
    update();
}

void FormLine::adopt(QWidget* widget)
{
    // Giving a widget a new parent hides it, hence the show() at the end.
    widget->setParent(this);
    widget->installEventFilter(this);
    widget->show();
}

int FormLine::layout_width() const { return effective_width(*this); }

void FormLine::set_height(int height) { fix_height(*this, height); }

void FormLine::paint_fill(QPainter& painter) const
{
    const Tokens& t = tokens();
    painter.fillRect(rect(), _hover && !_locked ? t.hover : t.canvas);
}

void FormLine::paint_rule(QPainter& painter) const
{
    painter.fillRect(QRect(0, height() - 1, width(), 1), tokens().line);
}

QString FormLine::elided_name(const QString& name, int area)
{
    return QFontMetricsF(name_font()).elidedText(name, Qt::ElideRight, area);
}

void FormLine::paint_name(QPainter& painter, const QString& name, int area) const
{
    painter.setFont(name_font());
    painter.setPen(_locked ? tokens().faint : tokens().fg);
    painter.drawText(QRect(PAD_X, ROW_TOP, area, NAME_H), Qt::AlignLeft | Qt::AlignVCenter,
                     elided_name(name, area));
}

void FormLine::sync_name_tip(const QString& name, int area)
{
    // The area is a whole number, so comparing it with the rounded-up width gives the same answer
    // as the exact advance would.
    const bool cut = name_width(name) > area;
    setToolTip(cut ? plain_tooltip(name) : QString());
}

void FormLine::paint_notes(QPainter& painter, const QStringList& lines, int top, int width, bool error) const
{
    painter.setFont(note_font());
    painter.setPen(error ? tokens().error : tokens().muted);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(QRect(PAD_X, top + NOTE_H * i, width, NOTE_H), Qt::AlignLeft | Qt::AlignVCenter,
                         lines[i]);
}

void FormLine::_sync_hover()
{
    // A locked or non-hoverable row drops a hover it still shows, and repaints only in that case.
    if (!_hoverable || _locked) {
        if (_hover) {
            _hover = false;
            update();
        }
        return;
    }
    // The pointer's position decides, not the kind of event. Leaving a control for the row around
    // it therefore keeps the hover, while leaving both ends it.
    _hover = rect().contains(mapFromGlobal(QCursor::pos()));
    // Also repaints for focus changes of the controls.
    update();
}

bool FormLine::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange: _sync_hover(); break;
    default: break;
    }
    // The events are only observed: the base returns false, so the control still receives them.
    return QWidget::eventFilter(watched, event);
}

void FormLine::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    _sync_hover();
}

void FormLine::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    _sync_hover();
}

void FormLine::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can change how the notes wrap, and with that the height.
    relayout();
}

// ---- ValueRow ------------------------------------------------------------------

ValueRow::ValueRow(QWidget* control_widget, bool wide, QWidget* parent)
    : FormLine(parent), control(control_widget), _wide(wide)
{
    // The control must not be null: relayout() reads its width and places it.
    adopt(control);
    relayout();
}

void ValueRow::set_side(ChromeButton* button)
{
    side = button;
    // The row draws this button's ring in paintEvent().
    side->set_external_ring(true);
    adopt(side);
    relayout();
}

void ValueRow::set_name(const QString& text)
{
    if (text == _name)
        return;
    _name = text;
    relayout();
}

void ValueRow::set_note(const QString& text, bool error)
{
    // The error flag counts as a change of its own, because the same text may need another colour.
    if (text == _note && error == _error)
        return;
    _note = text;
    _error = error;
    relayout();
}

int ValueRow::_name_area() const { return std::max(MIN_NAME, control->x() - NAME_AREA_CUT); }

// Places the control and works out the row's height. A short control keeps the width it already
// has, so it must be sized before this runs, and a control that resizes itself has to ask for a
// new pass.
void ValueRow::relayout()
{
    if (_laying)
        return;
    const Laying laying(*this);
    const int w = layout_width();
    // A wide row's notes run below the control over the full width. A short row's notes stay left
    // of it: at a width of 400 with a control of 96 they wrap at 400 - 12 - 16 - 96 - 12 = 264,
    // the same as the name area they are painted in.
    const int wrap = _wide ? std::max(MIN_WRAP, w - 2 * PAD_X)
                           : std::max(MIN_WRAP, w - PAD_X - NAME_GAP - control->width() - PAD_X);
    _lines = _note.isEmpty() ? QStringList() : wrap_lines(_note, wrap, note_font());
    const int n = int(_lines.size());
    set_height(n == 0 ? ROW_PLAIN : _wide ? WIDE_NOTE_TOP + NOTE_H * n + ROW_BOTTOM : rows_height(n));
    if (_wide) {
        int right = w - PAD_X;
        if (side) {
            // The side button is placed first, because its left edge limits how far the control
            // may stretch.
            const int bw = button_width(*side);
            side->setFixedWidth(bw);
            side->setGeometry(w - PAD_X - bw, CONTROL_Y, bw, CONTROL_H);
            right = side->x() - SIDE_GAP;
        }
        // At a width of 400 with a name of 100 and no side button, the control runs from 128 to
        // 388, and the name area is 128 - 28 = 100, an exact fit.
        int left = PAD_X + name_width(_name) + NAME_GAP;
        // A long name gives way to the control. With a name of 350 at the same width only 388 -
        // 378 = 10 px would remain, so the control moves left to 340 and the name is elided to
        // 312.
        if (right - left < MIN_WIDE_CONTROL)
            left = std::max(MIN_WIDE_LEFT, right - MIN_WIDE_CONTROL);
        control->setGeometry(left, CONTROL_Y, std::max(32, right - left), CONTROL_H);
    } else {
        control->setGeometry(w - PAD_X - control->width(), CONTROL_Y, control->width(), CONTROL_H);
    }
    // Runs after the control is placed, since a wide row may just have given the drop-down another
    // width.
    if (auto* choice = qobject_cast<SessionChoice*>(control))
        choice->_sync_tip();
    // The name area is read from the control's x, so this has to follow the placing.
    sync_name_tip(_name, _name_area());
    update();
}

void ValueRow::mousePressEvent(QMouseEvent* event)
{
    // A press on the name or a note focuses the control as well; with a disabled control the press
    // goes to the base class.
    if (event->button() == Qt::LeftButton && control->isEnabled()) {
        control->setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    FormLine::mousePressEvent(event);
}

void ValueRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_fill(painter);
    if (control->hasFocus() && control->isEnabled())
        _paint_field(painter, control->geometry(), _error);
    if (side && side->hasFocus())
        _paint_ring(painter, side->geometry(), tokens().focus);
    paint_rule(painter);
    // Uses the same area as the tooltip check in relayout(), so the tooltip and the elision agree.
    const int area = _name_area();
    paint_name(painter, _name, area);
    if (_wide)
        paint_notes(painter, _lines, WIDE_NOTE_TOP, std::max(MIN_NAME, layout_width() - 2 * PAD_X), _error);
    else
        paint_notes(painter, _lines, SHORT_NOTE_TOP, area, _error);
}

// ---- CheckRow ------------------------------------------------------------------

CheckRow::CheckRow(SessionMark* mark_widget, QWidget* parent) : FormLine(parent), mark(mark_widget)
{
    adopt(mark);
    relayout();
}

void CheckRow::set_name(const QString& text)
{
    // Passed on before the comparison, so the mark gets its label even when the row's name is
    // unchanged.
    mark->set_label(text);
    if (text == _name)
        return;
    _name = text;
    relayout();
}

void CheckRow::set_note(const QString& text, bool error)
{
    if (text == _note && error == _error)
        return;
    _note = text;
    _error = error;
    relayout();
}

int CheckRow::_name_area() const { return std::max(MIN_NAME, mark->x() - NAME_AREA_CUT); }

void CheckRow::relayout()
{
    if (_laying)
        return;
    const Laying laying(*this);
    const int w = layout_width();
    // At a width of 400 this is 400 - 56 = 344. The mark then sits at x = 372, and the name area
    // of 372 - 28 is 344 too.
    const int wrap = std::max(MIN_WRAP, w - PAD_X - NAME_GAP - MARK - PAD_X);
    _lines = _note.isEmpty() ? QStringList() : wrap_lines(_note, wrap, note_font());
    set_height(rows_height(int(_lines.size())));
    mark->setGeometry(w - MARK_RIGHT, MARK_Y, MARK, MARK);
    sync_name_tip(_name, _name_area());
    update();
}

void CheckRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && mark->isEnabled()) {
        mark->setFocus(Qt::MouseFocusReason);
        // The whole row acts as the mark's click area, so a press on the sentence toggles it.
        mark->toggle();
        event->accept();
        return;
    }
    FormLine::mousePressEvent(event);
}

void CheckRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint_fill(painter);
    if (mark->hasFocus() && mark->isEnabled())
        _paint_ring(painter, mark->geometry(), _error ? tokens().error : tokens().focus, 6);
    paint_rule(painter);
    const int area = _name_area();
    paint_name(painter, _name, area);
    paint_notes(painter, _lines, SHORT_NOTE_TOP, area, _error);
}

// ---- ActionRow -----------------------------------------------------------------

ActionRow::ActionRow(ChromeButton* left, ChromeButton* right, QWidget* parent)
    : FormLine(parent), left_btn(left), right_btn(right)
{
    // Set before the buttons are adopted, so that their events never start a hover.
    set_hoverable(false);
    for (ChromeButton* button : {left_btn, right_btn}) {
        button->set_external_ring(true);
        adopt(button);
    }
    relayout();
}

void ActionRow::relayout()
{
    if (_laying)
        return;
    const Laying laying(*this);
    set_height(ROW_PLAIN);
    // The buttons follow each other from the left: if the first is 80 wide, the second starts at
    // 12 + 80 + 8 = 100.
    int x = PAD_X;
    for (ChromeButton* button : {left_btn, right_btn}) {
        const int bw = button_width(*button);
        button->setFixedWidth(bw);
        button->setGeometry(x, CONTROL_Y, bw, CONTROL_H);
        x += bw + BUTTON_GAP;
    }
    update();
}

// Accepted without any action, so that a press beside the buttons does not travel on to the
// parent.
void ActionRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ActionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
    for (ChromeButton* button : {left_btn, right_btn})
        if (button->hasFocus())
            _paint_ring(painter, button->geometry(), tokens().focus);
    paint_rule(painter);
}

// ---- SessionHeading ------------------------------------------------------------

SessionHeading::SessionHeading(const QString& title, QWidget* parent) : QWidget(parent), _title(title)
{
    setFixedHeight(GROUP_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void SessionHeading::set_text(const QString& text)
{
    _title = text;
    update();
}

void SessionHeading::set_note(const QString& text)
{
    if (text == _note)
        return;
    _note = text;
    relayout();
}

// Headings are not FormLines, so they keep their own guard and resize handling, with the same
// wrapping and height rules.
void SessionHeading::relayout()
{
    if (_laying)
        return;
    const Laying laying(*this);
    const int w = effective_width(*this);
    _lines = _note.isEmpty() ? QStringList()
                             : wrap_lines(_note, std::max(MIN_WRAP, w - 2 * PAD_X), note_font());
    const int n = int(_lines.size());
    // A note that is not empty gets room for at least one line, even if wrapping yields none.
    fix_height(*this,
               _note.isEmpty() ? GROUP_HEIGHT : HEADING_NOTE_TOP + NOTE_H * std::max(1, n) + HEADING_BOTTOM);
    update();
}

void SessionHeading::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void SessionHeading::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    painter.setFont(note_font());
    painter.setPen(t.muted);
    const int w = std::max(0, width() - 2 * PAD_X);
    const auto flags = Qt::AlignLeft | Qt::AlignVCenter;
    if (_lines.isEmpty()) {
        // Without note lines the title is centred in the full height, less the 1 px rule at the
        // bottom.
        painter.drawText(QRect(PAD_X, 0, w, height() - 1), flags, _title);
    } else {
        painter.drawText(QRect(PAD_X, HEADING_TITLE_TOP, w, NOTE_H), flags, _title);
        for (int i = 0; i < _lines.size(); ++i)
            painter.drawText(QRect(PAD_X, HEADING_NOTE_TOP + NOTE_H * i, w, NOTE_H), flags, _lines[i]);
    }
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
}

// ---- SessionGap ----------------------------------------------------------------

SessionGap::SessionGap(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(GROUP_GAP);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SessionGap::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Unlike the rows and headings, a gap draws no rule.
    painter.fillRect(rect(), tokens().canvas);
}

}  // namespace nv
