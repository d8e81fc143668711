/*
 * Measures and paints the rows, header, fields and drag strip that the two menu levels are built
 * from. Widths flow one way: a label's advance gives its button's width, the button's place fixes
 * the text box beside it, and the text is elided to that box, with a tooltip where it was cut.
 * Because focus rings lie outside the fields and buttons, the rows paint them, and focus changes
 * in a child must trigger an update of its row. The floor widths are sums of the same margins that
 * the paint and resize code uses, so a change to one side has to be made in the other.
 */
#include "ui/macros/macro_rows.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nv::macro_page {

namespace {

constexpr int TITLE_PX = 15;
constexpr int TEXT_PX = 14;
constexpr int SMALL_PX = 12;
constexpr int SEARCH_ICON = 16;
constexpr int SEARCH_INSET = 34;  // 10 to the icon, the icon, 8 more
// With a 32 px field, a 16 px hint sits at y = (32 - 16) / 2 = 8, level with the search icon.
constexpr int HINT_H = 16;
constexpr int BUTTON_CHROME = 24;
constexpr int BUTTON_MIN = 32;

// A row's repaint when the focus enters or leaves a child it paints around.
class FocusRepaint : public QObject {
public:
    using QObject::QObject;

protected:
    // Returns the base result, so the child still gets its focus event. update() only queues the
    // repaint, and by the time it runs hasFocus() gives the new state.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            if (auto* w = qobject_cast<QWidget*>(parent()))
                w->update();
        return QObject::eventFilter(watched, event);
    }
};

// The row is the parent of the filter object and so deletes it; it is also the widget that the
// filter repaints.
void repaint_on_focus(QWidget* row, QWidget* child) { child->installEventFilter(new FocusRepaint(row)); }

// A footer-style button of a row: never a default button, its ring drawn by
// the row.
void prepare_row_button(ChromeButton* button)
{
    // Only for buttons whose row calls _paint_focus_ring and repaints on focus changes; elsewhere
    // the focus would not be shown by the row.
    button->set_external_ring(true);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFixedHeight(FIELD_H);
}

}  // namespace

// ---- Width rules -----------------------------------------------------------

int _advance(const QString& text, int pixel_size, QFont::Weight weight)
{
    // Must use the same face, size and weight as the code that paints the text, or the floors
    // below no longer match what is drawn. Rounding up, 41.2 to 42, keeps a fraction of a pixel
    // from forcing an elision.
    const QFontMetricsF metrics(chrome_font(pixel_size, weight));
    return int(std::ceil(metrics.horizontalAdvance(text)));
}

int label_button_width(const QString& text, bool primary)
{
    // A label of 30 px gives 30 + 24 = 54; one of 5 px gives 29 and is raised to 32.
    const int advance = _advance(text, TEXT_PX, primary ? QFont::DemiBold : QFont::Normal);
    return std::max(BUTTON_MIN, advance + BUTTON_CHROME);
}

int group_floor_width(const QString& lang, const QStringList& group_names)
{
    const auto text = [&lang](const char* key) { return tr(lang, QString::fromLatin1(key)); };
    // The title term mirrors Header: for a title of 100 px it is 12 + 100 + 8 + 32 + 8 = 160. At
    // that width the close button stands at 120 and the title box is 120 - 20 = 100 wide, just
    // enough.
    int floor = std::max({
        PAD + label_button_width(text("macro_add_group")),
        PAD + _advance(text("macro_group_empty"), SMALL_PX) + PAD,
        PAD + _advance(text("macro_groups_title"), TITLE_PX, QFont::DemiBold) + 8 + CLOSE + 8,
    });
    if (!group_names.isEmpty()) {
        int longest = 0;
        // Names are measured demi-bold, the wider of the two weights a list row can use, so the
        // floor does not depend on how a row is painted.
        for (const QString& name : group_names)
            longest = std::max(longest, _advance(name, TEXT_PX, QFont::DemiBold));
        // Mirrors ListRow. With a name of 90 px and a button of 54 the term is 12 + 90 + 16 + 54 +
        // 12 + 8 = 192; the button then starts at 118 and the text box is 118 - 16 - 12 = 90.
        floor = std::max(floor, PAD + longest + GAP + label_button_width(text("macro_edit")) + PAD + DRAG);
    }
    return floor;
}

int resolve_menu_width(std::optional<std::int64_t> stored, int floor)
{
    // The upper bound is checked while the value is still 64 bits wide, so the cast cannot
    // overflow. With a floor of 320, a stored 400 is kept, while 200 or no value gives 320.
    if (stored && *stored >= floor && *stored <= std::numeric_limits<int>::max())
        return int(*stored);
    return floor;
}

void fit_label_button(ChromeButton* button, bool primary)
{
    // Call it after each label change and before placing the button, since ListRow::_place_button
    // derives the button's x from this width.
    const int w = label_button_width(button->label(), primary);
    button->setFixedWidth(w);
    button->resize(w, button->height());
}

// ---- Paint routines --------------------------------------------------------

void _paint_focus(QPainter& painter, const QRect& rect, bool error)
{
    const Tokens& t = tokens();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(t.field);
    // The field itself has a transparent background, so this fill, painted by the row beneath it,
    // is what shows behind the text.
    painter.drawRoundedRect(QRectF(rect), 6, 6);
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(error ? t.error : t.focus, 2));
    // The path runs 1 px outside the rectangle and the pen is 2 px wide, so the stroke starts at
    // the rectangle's edge and reaches 2 px beyond it. A child cannot paint there, which is why
    // the row does. The radius grows from 6 to 7 to stay parallel to the fill's corner.
    painter.drawRoundedRect(QRectF(rect).adjusted(-1, -1, 1, 1), 7, 7);
    painter.restore();
}

void _paint_focus_ring(QPainter& painter, const QRect& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(tokens().focus, 2));
    painter.drawRoundedRect(QRectF(rect).adjusted(-1, -1, 1, 1), 7, 7);
    painter.restore();
}

void _paint_line(QPainter& painter, int width, int height)
{
    // Takes the last pixel row inside the widget, y = 43 in a 44 px row. Callers draw it after
    // their background fill, which would otherwise cover it.
    painter.fillRect(0, height - 1, width, 1, tokens().line);
}

// ---- Header ----------------------------------------------------------------

Header::Header(bool closable, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(HEADER_H);
    setMinimumWidth(0);
    if (!closable)
        return;
    close_btn = new ChromeButton(QStringLiteral("normal"), this);
    close_btn->set_icon_name(QStringLiteral("x"));
    close_btn->set_icon_mode(true);
    close_btn->set_external_ring(true);
    close_btn->setAutoDefault(false);
    close_btn->setFixedSize(CLOSE, CLOSE);
}

void Header::set_title(const QString& text)
{
    _title = text;
    _sync_tip();
    update();
}

void Header::set_close_tip(const QString& text)
{
    // Without a close button this does nothing.
    if (close_btn)
        close_btn->set_label(text);
}

QRect Header::_title_box() const
{
    // The box ends 20 px before the space it leaves to the button: at a width of 200 the button is
    // at 160, and the box runs from 12 to 152, 8 px short of the button. The clamp keeps the width
    // from going negative before the first layout.
    const int w = close_btn ? close_btn->x() - 20 : width() - PAD;
    return {PAD, 0, std::max(0, w), height()};
}

QString Header::shown_title() const
{
    const QFontMetrics metrics(chrome_font(TITLE_PX, QFont::DemiBold));
    return metrics.elidedText(_title, Qt::ElideRight, _title_box().width());
}

// The full title becomes a tooltip only while it is painted cut. Both the text and the width
// decide that, so set_title and resizeEvent each call this.
void Header::_sync_tip() { setToolTip(shown_title() != _title ? plain_tooltip(_title) : QString()); }

void Header::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (close_btn) {
        // The button has to move before _sync_tip runs, because the title box is measured from the
        // button's x. The 8 px offsets centre the 32 px button in the 48 px header.
        close_btn->move(width() - 8 - CLOSE, 8);
        close_btn->raise();
    }
    _sync_tip();
}

void Header::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    painter.setFont(chrome_font(TITLE_PX, QFont::DemiBold));
    painter.setPen(t.fg);
    painter.drawText(_title_box(), Qt::AlignLeft | Qt::AlignVCenter, shown_title());
    _paint_line(painter, width(), height());
}

// ---- PlainField ------------------------------------------------------------

PlainField::PlainField(int left_inset, QWidget* parent) : QLineEdit(parent), _left_inset(left_inset)
{
    setFrame(false);
    setFixedHeight(FIELD_H);
    setFont(chrome_font(TEXT_PX));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_StyledBackground, true);
    restyle();
}

void PlainField::restyle()
{
    const Tokens& t = tokens();
    // The font size is written out here as well as in TEXT_PX; change both together. %2 colours
    // the normal and the selected text alike.
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none;"
                                 " padding: 0px 10px 0px %1px; color: %2; font-size: 14px;"
                                 " selection-background-color: %3; selection-color: %2; }"
                                 " QLineEdit:focus { background: transparent; border: none; }")
                      .arg(QString::number(_left_inset), hex(t.fg), hex(t.selection)));
    // The placeholder's colour goes through the palette, as the style sheet above sets none for
    // it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::PlaceholderText, t.muted);
    setPalette(palette);
}

void PlainField::setText(const QString& text)
{
    // QLineEdit::setText leaves the cursor at the end, which scrolls a long text to its tail. It
    // is not virtual, so a call through a QLineEdit pointer skips the reset below.
    QLineEdit::setText(text);
    if (!hasFocus())
        setCursorPosition(0);
}

void PlainField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // The focus fill and ring belong to the parent's painting, and the field's own repaint would
    // not refresh them.
    if (parentWidget())
        parentWidget()->update();
}

void PlainField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Scrolls a long text back to its start once editing ends, matching setText without the focus.
    setCursorPosition(0);
    if (parentWidget())
        parentWidget()->update();
}

void PlainField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Taken and dropped: Return neither saves nor presses a button.
        event->accept();
        // Since the base handler is not reached, these keys do not make QLineEdit emit
        // returnPressed.
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- SearchField -----------------------------------------------------------

SearchField::SearchField(QWidget* parent) : PlainField(SEARCH_INSET, parent), _hint(new QLabel(this))
{
    _hint->setTextFormat(Qt::PlainText);
    // The label covers the text area, so without this a click on the hint would not reach the
    // field.
    _hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _hint->setFont(chrome_font(SMALL_PX));
    // textChanged fires for typing and for setText alike, so the hint also follows a search text
    // set from code.
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { _hint->setVisible(text.isEmpty()); });
    restyle();
    _place_hint();
}

void SearchField::set_hint(const QString& text) { _hint->setText(text); }

void SearchField::restyle()
{
    // restyle is not virtual: the base constructor ran only its own version, and a call through a
    // PlainField pointer leaves the hint in the old colours. Call it on the SearchField after a
    // theme change.
    PlainField::restyle();
    _hint->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; font-size: 12px; }")
                             .arg(hex(tokens().muted)));
}

void SearchField::_place_hint()
{
    // The 44 is the left inset of 34 plus the field's right padding of 10: a 200 px field gives a
    // hint 156 px wide that ends at 190.
    _hint->setGeometry(SEARCH_INSET, (height() - HINT_H) / 2, std::max(0, width() - 44), HINT_H);
}

void SearchField::resizeEvent(QResizeEvent* event)
{
    PlainField::resizeEvent(event);
    _place_hint();
}

// ---- Edge ------------------------------------------------------------------

Edge::Edge(QWidget* parent) : QWidget(parent)
{
    // The border lies over the whole dialog, so it must let the mouse through to the widgets
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void Edge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(tokens().line, 1));
    // The half pixel inset centres the 1 px pen on the outermost pixels; on the bare rectangle
    // half of the line would fall outside and be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- DragStrip -------------------------------------------------------------

DragStrip::DragStrip(const QString& side, std::function<bool()> locked, QWidget* parent)
    : QWidget(parent), _side(side), _locked(std::move(locked))
{
    setCursor(Qt::SizeHorCursor);
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedWidth(DRAG);
}

void DragStrip::mousePressEvent(QMouseEvent* event)
{
    // Accepted even when the press is ignored, so that it does not travel on to the parent.
    event->accept();
    // The lock is asked only here. A drag that has begun goes on to its release even if the lock
    // turns true meanwhile.
    if (event->button() != Qt::LeftButton || (_locked && _locked()))
        return;
    _pressed = true;
    // Screen coordinates keep the distance right even when the strip moves along with the edge it
    // drags; local ones would shift under the pointer.
    _press_x = event->globalPosition().x();
    Q_EMIT edge_pressed(_side);
}

void DragStrip::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // Mouse tracking delivers moves with no button held, and those must not report a drag.
    if (!_pressed)
        return;
    // The distance is measured from the press, not from the previous move, so receivers must apply
    // it to the widths at the press and not add it up. From 900 to 880.4 gives -19.6, sent as -20.
    Q_EMIT edge_moved(_side, int(std::nearbyint(event->globalPosition().x() - _press_x)));
}

void DragStrip::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!_pressed)
        return;
    // Cleared before the signal, so a receiver that asks pressed() already sees the drag as over.
    _pressed = false;
    Q_EMIT edge_released(_side);
}

// ---- SearchRow -------------------------------------------------------------

SearchRow::SearchRow(QWidget* parent) : QWidget(parent), field(new SearchField(this))
{
    setFixedHeight(ROW_H);
    setMinimumWidth(0);
}

void SearchRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A 200 px row gives a field of 176. In a very narrow row the field stays 32 px wide and runs
    // past the margin rather than collapsing.
    field->setGeometry(PAD, FIELD_Y, std::max(FIELD_H, width() - 2 * PAD), FIELD_H);
}

void SearchRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    // The focus fill comes before the icon, which it would otherwise hide. The icon is part of the
    // row and shows through the transparent field.
    if (field->hasFocus())
        _paint_focus(painter, field->geometry(), false);
    const QPixmap icon = tinted_pixmap(QStringLiteral("search"), t.muted, SEARCH_ICON, devicePixelRatioF());
    painter.drawPixmap(field->x() + 10, field->y() + 8, icon);
    _paint_line(painter, width(), height());
}

// ---- AddRow ----------------------------------------------------------------

AddRow::AddRow(QWidget* parent) : QWidget(parent), button(new ChromeButton(QStringLiteral("normal"), this))
{
    setFixedHeight(ROW_H);
    setMinimumWidth(0);
    prepare_row_button(button);
    button->move(PAD, FIELD_Y);
    repaint_on_focus(this, button);
}

void AddRow::set_label(const QString& text)
{
    button->set_label(text);
    fit_label_button(button);
}

void AddRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
    if (button->hasFocus())
        _paint_focus_ring(painter, button->geometry());
    _paint_line(painter, width(), height());
}

// ---- ListRow ---------------------------------------------------------------

ListRow::ListRow(QWidget* parent)
    : QWidget(parent), edit_btn(new ChromeButton(QStringLiteral("subtle"), this))
{
    setFixedHeight(ROW_H);
    setMinimumWidth(0);
    setAttribute(Qt::WA_Hover);
    prepare_row_button(edit_btn);
    // The row filters its button itself instead of using FocusRepaint, because it reacts to the
    // pointer as well as to the focus.
    edit_btn->installEventFilter(this);
}

void ListRow::set_content(const QString& text, const QString& tip, bool bold, bool selected, bool always_tip)
{
    _text = text;
    _tip = tip;
    _bold = bold;
    _selected = selected;
    _always_tip = always_tip;
    // Runs after the fields are set: a row that has just become selected loses its hover state,
    // and the tip is judged by the new text and weight.
    _sync_hover();
    _sync_tip();
    update();
}

void ListRow::set_edit_label(const QString& text)
{
    edit_btn->set_label(text);
    fit_label_button(edit_btn);
    _place_button();
}

void ListRow::_place_button()
{
    // At a row width of 320 with a 54 px button, x = 320 - 12 - 8 - 54 = 246, which leaves a text
    // box of 246 - 16 - 12 = 218. The tip is checked again because that box has changed.
    edit_btn->move(width() - PAD - DRAG - edit_btn->width(), FIELD_Y);
    _sync_tip();
}

QFont ListRow::_text_font() const { return chrome_font(TEXT_PX, _bold ? QFont::DemiBold : QFont::Normal); }

QRect ListRow::_text_box() const { return {PAD, 0, std::max(0, edit_btn->x() - GAP - PAD), height()}; }

QString ListRow::shown_text() const
{
    return QFontMetrics(_text_font()).elidedText(_text, Qt::ElideRight, _text_box().width());
}

void ListRow::_sync_tip()
{
    // Only this branch shows _tip. The other one shows the full _text, and only when the painted
    // text is cut.
    if (_always_tip) {
        setToolTip(plain_tooltip(_tip));
        return;
    }
    // Until the first paint the row has no settled width to elide against.
    const QString shown = shown_text();
    const bool elided = _painted && !shown.isEmpty() && shown != _text;
    setToolTip(elided ? plain_tooltip(_text) : QString());
}

void ListRow::_sync_hover()
{
    // Selection wins over hover. Qt sends the row no Leave when the pointer moves onto its child
    // button, so the row stays hovered there.
    const bool hovered = _pointer_inside && !_selected;
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    update();
}

bool ListRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_btn) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            _sync_hover();
            update();  // the focus ring around the button
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ListRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    _pointer_inside = true;
    _sync_hover();
}

void ListRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    _pointer_inside = false;
    _sync_hover();
}

void ListRow::hideEvent(QHideEvent* event)
{
    // A row shown again for another record starts without the pointer.
    QWidget::hideEvent(event);
    _pointer_inside = false;
    // Set directly rather than through _sync_hover, since a hidden row needs no repaint.
    _hovered = false;
}

void ListRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _place_button();
}

void ListRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The gap before the button counts as the row: with the button at 246, a release at 245
    // activates it and one at 246 does not.
    if (event->button() == Qt::LeftButton && event->position().x() < edit_btn->x()) {
        event->accept();
        Q_EMIT activated();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ListRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), _selected ? t.selected : _hovered ? t.hover : t.canvas);
    if (edit_btn->hasFocus())
        _paint_focus_ring(painter, edit_btn->geometry());
    painter.setFont(_text_font());
    painter.setPen(t.fg);
    painter.drawText(_text_box(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown_text());
    _paint_line(painter, width(), height());
    // The first paint is when the width counts as settled. The flag has to be set before the call,
    // because _sync_tip gives no elision tip without it.
    if (!_painted) {
        _painted = true;
        _sync_tip();
    }
}

// ---- EmptyRow --------------------------------------------------------------

EmptyRow::EmptyRow(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(ROW_H);
    setMinimumWidth(0);
}

void EmptyRow::set_text(const QString& text)
{
    _text = text;
    update();
}

void EmptyRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    painter.setFont(chrome_font(SMALL_PX));
    painter.setPen(t.muted);
    const QRect box(PAD, 0, std::max(0, width() - 2 * PAD), height());
    // This text is clipped, not elided. In the group level the floor width includes it with both
    // margins, so there it normally fits.
    painter.setClipRect(box);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _text);
    // Clipping ends before the rule is drawn, or the rule would stop at the margins instead of
    // spanning the row.
    painter.setClipping(false);
    _paint_line(painter, width(), height());
}

}  // namespace nv::macro_page
