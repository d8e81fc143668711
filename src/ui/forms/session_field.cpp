/*
 * Implements a line edit that doubles as a bounded number field, and a small check mark, both
 * leaving their focus ring to the parent widget, which they repaint when focus changes. Text is
 * the field's real state: _number parses it on demand, and _last remembers the latest accepted
 * value. Edits pass through _on_text, which announces only new values within the range, while
 * leaving the field puts _last back when the text is not acceptable. setRange has to be called
 * before stepping, reverting or valueChanged take effect.
 */
#include "ui/forms/session_field.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_page.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <climits>

namespace nv {

namespace {

constexpr int FRAMED_MARGIN = 12;
constexpr int DEFAULT_DIGITS = 5;

// ASCII digits only: "\d" would also take other scripts' digits.
QRegularExpression digits_pattern(int digits)
{
    // Zero digits are allowed so that the field can be emptied while typing; focusOutEvent deals
    // with a field left empty.
    return QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits));
}

// Widened to 64 bits before qAbs, because the absolute value of INT_MIN does not fit an int. 65535
// gives 5, -120 gives 3 and 0 gives 1.
int digit_count(int number) { return std::max<int>(1, int(QString::number(qAbs(qint64(number))).size())); }

bool ascii_digits(QStringView text)
{
    // The check for empty text is needed because std::all_of is true for an empty range.
    return !text.isEmpty()
           && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void repaint_parent(QWidget& widget)
{
    if (QWidget* parent = widget.parentWidget())
        parent->update();
}

}  // namespace

// ---- SessionField --------------------------------------------------------------

SessionField::SessionField(Kind kind, QWidget* parent) : QLineEdit(parent), _kind(kind)
{
    setFrame(false);
    setFont(chrome_font(form_style::CONTROL_PX));
    setFixedHeight(form_style::CONTROL_H);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    if (_kind == Kind::Number) {
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setFixedWidth(NUMBER_W);
        // Five digits apply until setRange derives the count from its upper bound.
        _validator = new QRegularExpressionValidator(digits_pattern(DEFAULT_DIGITS), this);
        setValidator(_validator);
    } else {
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setMinimumWidth(32);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    connect(this, &QLineEdit::textChanged, this, &SessionField::_on_text);
    _restyle();
}

QSize SessionField::sizeHint() const
{
    return _kind == Kind::Number ? QSize(NUMBER_W, form_style::CONTROL_H) : QSize(32, form_style::CONTROL_H);
}

QSize SessionField::minimumSizeHint() const
{
    return _kind == Kind::Number ? QLineEdit::minimumSizeHint() : QSize(32, form_style::CONTROL_H);
}

void SessionField::set_framed(bool framed)
{
    _framed = framed;
    if (_framed) {
        // Lifts the fixed width that the constructor gives a number field, so that a framed field
        // can fill its frame.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    _restyle();
    _place_suffix();
}

// low must not exceed high, since both go to std::clamp as its bounds. The validator limits only
// the number of digits: with 0 to 100 it takes three, so 999 can still be typed and is turned down
// later by _in_range. The text already shown is not checked here.
void SessionField::setRange(int low, int high)
{
    _low = low;
    _high = high;
    if (_validator)
        _set_digits(digit_count(high));
}

void SessionField::_set_digits(int digits) { _validator->setRegularExpression(digits_pattern(digits)); }

void SessionField::setSuffix(const QString& text)
{
    _suffix = text;
    if (!_suffix_label) {
        _suffix_label = new QLabel(this);
        _suffix_label->setTextFormat(Qt::PlainText);
        _suffix_label->setFont(chrome_font(form_style::CONTROL_PX));
        _suffix_label->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The label has just been created, so the earlier restyling could not colour it.
        _restyle();
    }
    _suffix_label->setText(_suffix);
    _suffix_label->show();
    _place_suffix();
}

void SessionField::setValue(int number)
{
    // Set before the text, so that _on_text finds the number equal to _last and does not emit
    // valueChanged. Only edits and steps announce a value.
    _last = number;
    QLineEdit::setText(QString::number(number));
}

std::optional<qint64> SessionField::_number() const
{
    const QString text = QLineEdit::text().trimmed();
    // Ten digits at most fit an int; anything longer is not a value.
    if (!ascii_digits(text) || text.size() > 10)
        return std::nullopt;
    return text.toLongLong();
}

int SessionField::value() const
{
    const std::optional<qint64> number = _number();
    // Ten digits can still exceed an int: 9999999999 parses as 64 bits and gives -1 here. Parsed
    // digits are never negative, so -1 cannot be mistaken for a number shown. The range is not
    // checked.
    return number && *number <= INT_MAX ? int(*number) : -1;
}

bool SessionField::_in_range(qint64 number) const
{
    // False when no range is set.
    return _low && _high && number >= *_low && number <= *_high;
}

void SessionField::setText(const QString& text)
{
    // QLineEdit::setText is not virtual, so a call through a QLineEdit pointer skips the cursor
    // move below.
    QLineEdit::setText(text);
    if (_kind == Kind::Text && !hasFocus())
        setCursorPosition(0);
}

void SessionField::_on_text(const QString&)
{
    if (_framed)
        _place_suffix();
    if (!_low || signalsBlocked())
        return;
    const std::optional<qint64> number = _number();
    // Partial input stays silent. With a range of 10 to 100, typing "100" passes "1" without a
    // signal, then emits 10 and 100. An unset _last differs from any number, so the first accepted
    // value is announced too.
    if (number && _in_range(*number) && *number != _last) {
        _last = int(*number);
        Q_EMIT valueChanged(*_last);
    }
}

void SessionField::_place_suffix()
{
    if (!_framed)
        return;
    if (_suffix.isEmpty() || !_suffix_label) {
        setTextMargins(FRAMED_MARGIN, 0, FRAMED_MARGIN, 0);
        return;
    }
    // The right text margin ends the typed text where the label begins. In a field 200 px wide
    // with a suffix 18 px wide, unit is 20, the label covers 168 to 188 and the margin is 32, so
    // the text stops at 168.
    const int unit = QFontMetrics(_suffix_label->font()).horizontalAdvance(_suffix) + 2;
    _suffix_label->setGeometry(std::max(FRAMED_MARGIN, width() - FRAMED_MARGIN - unit), 0, unit, height());
    setTextMargins(FRAMED_MARGIN, 0, unit + FRAMED_MARGIN, 0);
}

void SessionField::_restyle()
{
    const Tokens& t = tokens();
    const QString fg = hex(t.fg);
    const QString faint = hex(t.faint);
    const QString selection = hex(t.selection);
    // The framed sheet has no padding because _place_suffix sets the side margins; the unframed
    // one pads 10 px itself.
    if (_framed) {
        setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px;"
                           " min-height: 32px; max-height: 32px; color: %1; font-size: 14px;"
                           " font-weight: 400; selection-background-color: %2; selection-color: %1; }"
                           "QLineEdit:focus { background: transparent; border: none; }"
                           "QLineEdit:disabled { background: transparent; border: none; color: %3; }")
                .arg(fg, selection, faint));
    } else {
        setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px 10px;"
                                     " color: %1; font-size: 14px; font-weight: 400;"
                                     " selection-background-color: %2; selection-color: %1; }"
                                     "QLineEdit:focus { background: transparent; border: none; }"
                                     "QLineEdit:disabled { background: transparent; color: %3; }")
                          .arg(fg, selection, faint));
    }
    if (_suffix_label)
        _suffix_label->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: transparent; border: none; }").arg(hex(t.muted)));
}

void SessionField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    _place_suffix();
}

void SessionField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    repaint_parent(*this);
}

void SessionField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (_low && _high) {
        const std::optional<qint64> number = _number();
        // With a range of 1 to 65535 and 22 as the last accepted value, leaving the field empty or
        // at 0 brings back 22; with no earlier value it becomes 1. The clamp covers a _last
        // accepted under a wider range. setValue makes this change without a signal.
        if (!number || !_in_range(*number))
            setValue(std::clamp(_last.value_or(*_low), *_low, *_high));
    }
    if (_kind == Kind::Text)
        setCursorPosition(0);
    repaint_parent(*this);
}

// Needs both bounds set, which keyPressEvent checks. Text that is not in range steps from _last,
// so an emptied field that last held 7 goes to 8 on Up. The sum is 64-bit, so stepping at INT_MAX
// cannot overflow, and the new text reaches _on_text, which emits valueChanged.
void SessionField::_step(int delta)
{
    const std::optional<qint64> number = _number();
    const qint64 base = number && _in_range(*number) ? *number : _last.value_or(*_low);
    QLineEdit::setText(QString::number(std::clamp<qint64>(base + delta, *_low, *_high)));
}

void SessionField::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (_low && _high && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        _step(key == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    }
    // QLineEdit does not see these keys either, so the field does not emit returnPressed.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Consumed, so that no button of the dialog fires.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- SessionMark ---------------------------------------------------------------

SessionMark::SessionMark(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(MARK, MARK);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    connect(this, &QAbstractButton::toggled, this, [this] {
        update();
        repaint_parent(*this);
    });
}

void SessionMark::set_label(const QString& text)
{
    setText(text);
    // Has to follow setText, which derives a shortcut from an "&" in the text.
    setShortcut({});
}

void SessionMark::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, 15, 15);
    // A checked but disabled mark is not filled: it keeps the outline and gets a faint tick.
    const bool filled = isChecked() && isEnabled();
    QColor tick = t.faint;
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.primary);
        tick = QColor(0xFF, 0xFF, 0xFF);
    } else {
        painter.setPen(QPen(isEnabled() ? t.control_line : t.faint, 1));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(box, 4, 4);
    if (!isChecked())
        return;
    QPainterPath path(QPointF(4, 8));
    path.lineTo(7, 11);
    path.lineTo(12, 5);
    painter.setPen(QPen(tick, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void SessionMark::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    update();
    repaint_parent(*this);
}

void SessionMark::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    update();
    repaint_parent(*this);
}

}  // namespace nv
