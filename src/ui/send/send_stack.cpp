/*
 * Builds the widgets of the send area and lays them out by hand where a Qt layout does not fit.
 * build_send_body creates the tree and returns it with a SendParts of plain pointers, which the
 * layout functions below take as their only input. Sizes are worked out from the column:
 * action_width and column_content_height measure it, apply_send_column_width applies the result,
 * and fit_send_input makes the input at least as tall. The bar is placed by place_send_bar, on its
 * own resizes and whenever a control or the target changes, with the placing flag stopping a
 * nested run.
 */
#include "ui/send/send_stack.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/paint.h"
#include "workspace/types.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

namespace {

constexpr int DOT_Y = (TARGET_ROW_H - DOT) / 2;  // 11
constexpr int INPUT_MARGIN = 6;                  // the input's document margin
// The check boxes' box metrics: inset, side, radius, gap before the caption.
constexpr qreal BOX_INSET = 2;
constexpr qreal BOX_SIDE = 16;
constexpr qreal BOX_RADIUS = 4;
// The repeat box's box ends here (inset + side + 4).
constexpr int REPEAT_BOX_RIGHT = int(BOX_INSET + BOX_SIDE) + 4;
// The note stands in for the repeat text while it has none.
const QString NOTE_SAMPLE = QStringLiteral("重复中");
// The interval is sized for six digits, not for its upper limit.
const QString INTERVAL_SAMPLE = QStringLiteral("100000");
// Added to the width of the sample number and its suffix in action_width, for what the field needs
// around its text.
constexpr int INTERVAL_EXTRA = 24;

int advance(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text); }

CheckBox* make_box(QWidget* parent, qreal gap)
{
    auto* box = new CheckBox(parent);
    box->set_metrics(BOX_INSET, BOX_SIDE, BOX_RADIUS, gap);
    return box;
}

QWidget* plain_holder(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setAttribute(Qt::WA_TranslucentBackground);
    holder->setFixedHeight(TARGET_ROW_H);
    return holder;
}

// Places the label and the dot inside the target row at the given width.
void place_target_row(ElideLabel* label, LinkDot* dot, QWidget* row, int width)
{
    row->resize(std::max(0, width), TARGET_ROW_H);
    const int room = width > DOT ? std::max(0, width - DOT - TARGET_GAP) : 0;
    const int label_width = std::min(label->fontMetrics().horizontalAdvance(label->full_text()), room);
    label->setGeometry(0, 0, label_width, TARGET_ROW_H);
    // The dot follows the end of the name and not the end of the row: a 50 px name with room to
    // spare puts it at 50 + TARGET_GAP. With no name, or no room for one, it moves to the left
    // edge.
    dot->setGeometry(label_width > 0 ? label_width + TARGET_GAP : 0, DOT_Y, DOT, DOT);
}

// The frame counts with its present width, which is what lets the other controls slide along while
// it folds. The others count with their size hint or fixed minimum, at least 32 px, so their last
// placement has no effect on the next.
int control_width(QWidget* control, const SendParts& parts)
{
    if (control == parts.frame)
        return control->width() > 0 ? control->width() : parts.append->preferred_width();
    return std::max({32, control->sizeHint().width(), control->minimumWidth()});
}

// The minimum height matters for the repeat row, whose height is fixed and may differ from its
// layout's hint.
int block_height(const QWidget* widget)
{
    return std::max({widget->sizeHint().height(), widget->minimumHeight(), 1});
}

}  // namespace

// The order is the order on the bar from left to right; place_send_bar relies on it being the same
// in both of its passes.
std::array<QWidget*, 4> SendParts::bar_controls() const { return {hex_input, escape, frame, macro}; }

// Tells a widget hidden by a call from one that has just not been shown yet. isHidden() is true
// for both, so with it a layout run before the first show would leave out the whole bar and
// column.
bool explicitly_hidden(const QWidget* widget)
{
    return widget->testAttribute(Qt::WA_WState_ExplicitShowHide)
           && widget->testAttribute(Qt::WA_WState_Hidden);
}

// ---- LinkDot -------------------------------------------------------------------

LinkDot::LinkDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(DOT, DOT);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LinkDot::set_link_state(const QString& state)
{
    // The state is set again on each refresh of the target, so an unchanged one must not cause a
    // repaint.
    if (_state == state)
        return;
    _state = state;
    update();
}

QColor LinkDot::color() const
{
    const Tokens& t = tokens();
    if (_state == u"connected")
        return t.connected;
    if (_state == u"failed")
        return t.fail;
    return t.muted;
}

void LinkDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(0, 0, DOT, DOT));
}

// ---- SendBar -------------------------------------------------------------------

SendBar::SendBar(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(TARGET_ROW_H);
}

void SendBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Until build_send_body hands the parts over there is nothing to place, and during
    // place_send_bar the run in progress already does the work.
    if (_parts && width() > 0 && !placing)
        place_send_bar(*_parts);
}

// ---- EditorFrame ---------------------------------------------------------------

EditorFrame::EditorFrame(QPlainTextEdit* input, QWidget* parent) : QWidget(parent), _input(input)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_input);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _input->setFrameShape(QFrame::NoFrame);
    _input->document()->setDocumentMargin(INPUT_MARGIN);
    _input->installEventFilter(this);
    _style_editor();
}

// Call it again after a theme change, as the colours are copied into the style sheet and the
// palettes. The second arg call fills %2, %3 and %4 in order, so the text colour in %3 also serves
// for selected text. The placeholder colour is set only through the palette, since the sheet does
// not name it.
void EditorFrame::_style_editor()
{
    const Tokens& t = tokens();
    // The id selector outranks the application style sheet's rule for the box.
    _input->setStyleSheet(
        QStringLiteral("QPlainTextEdit#sendBox { font-size: %1pt; background: %2; border: none;"
                       " padding: 0px; color: %3; selection-background-color: %4;"
                       " selection-color: %3; }")
            .arg(CONTENT_FONT_DEFAULT)
            .arg(hex(t.field), hex(t.fg), hex(t.selection)));
    QPalette palette = _input->palette();
    palette.setColor(QPalette::Base, t.field);
    palette.setColor(QPalette::Text, t.fg);
    palette.setColor(QPalette::PlaceholderText, t.muted);
    _input->setPalette(palette);
    _input->viewport()->setAutoFillBackground(true);
    QPalette viewport = _input->viewport()->palette();
    viewport.setColor(QPalette::Window, t.field);
    viewport.setColor(QPalette::Base, t.field);
    _input->viewport()->setPalette(viewport);
    update();
}

bool EditorFrame::focused() const { return _input->hasFocus() && _input->isEnabled(); }

void EditorFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _sync_mask();
}

// Watches the input, because the frame itself gets no event when the input gains focus or is
// disabled. Both change the shape of the mask and the border, so the two are renewed together; a
// resize needs only the mask. The event is passed on to the input.
bool EditorFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _input) {
        switch (event->type()) {
        case QEvent::Resize: _sync_mask(); break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::EnabledChange:
            _sync_mask();
            update();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EditorFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Tokens& t = tokens();
    if (focused()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(t.focus, 2));
        painter.setBrush(t.field);
        // The 2 px pen is centred 1.5 px inside the edge and so covers 0.5 to 2.5 px, which stays
        // clear of the input's mask that begins at 3 px.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
        return;
    }
    paint_round_frame(painter, rect(), t.field, t.line, 6);
}

// The input fills the whole frame and is painted over it, so it is cut to a rounded shape that
// leaves the border visible. Call it after each change of size or focus.
void EditorFrame::_sync_mask()
{
    const QSize size = _input->size();
    // With the 3 px inset on both sides, 8 px leaves 2 px to show. Below that the mask would leave
    // next to nothing, so it is dropped.
    if (size.width() < 8 || size.height() < 8) {
        _input->clearMask();
        return;
    }
    // Inside the 2 px focus ring, or inside the 1 px frame.
    const bool ring = focused();
    const qreal inset = ring ? 3 : 1;
    // Without focus the radius is the frame's 6 less the 1 px inset, so the two curves run
    // parallel.
    const qreal radius = ring ? 3 : 5;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset), radius,
                        radius);
    _input->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// ---- Building ------------------------------------------------------------------

QWidget* build_send_column(SendParts& parts)
{
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(BLOCK_GAP);

    parts.send = new ChromeButton(QStringLiteral("primary"), column);
    parts.send->set_icon_name(QStringLiteral("send"));
    parts.send->set_split();

    parts.repeat_row = plain_holder(column);
    auto* row_layout = new QHBoxLayout(parts.repeat_row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    parts.repeat = make_box(parts.repeat_row, 8);
    parts.repeat->set_split();
    row_layout->addWidget(parts.repeat);
    // The note is a child of the row but not in its layout, as it has to lie over the check box
    // between box and title; place_repeat_note gives it its place.
    parts.note = new QLabel(parts.repeat_row);
    parts.note->setFont(chrome_font(12));
    parts.note->setTextFormat(Qt::PlainText);
    parts.note->hide();

    parts.interval = new SessionField(SessionField::Kind::Number);
    parts.interval->set_framed(true);
    // The same limits as the clamp in SendDock::_load_send_panel; change them together.
    parts.interval->setRange(10, 2147483647);
    parts.interval->setValue(1000);
    parts.interval_shell = new FieldShell(parts.interval, column);

    stack->addWidget(parts.send);
    stack->addWidget(parts.repeat_row);
    stack->addWidget(parts.interval_shell);
    stack->addStretch(0);
    parts.column = column;
    return column;
}

// The body comes back without a parent, so the caller has to give it one. The pointers in the
// parts belong to the widget tree and are valid only as long as the body lives.
std::pair<QWidget*, SendParts> build_send_body()
{
    SendParts parts;
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(BLOCK_GAP);
    parts.body = body;

    parts.bar = new SendBar(body);
    parts.target_row = new QWidget(parts.bar);
    parts.target_row->setAttribute(Qt::WA_TranslucentBackground);
    parts.target_row->resize(0, TARGET_ROW_H);
    parts.target_label = new ElideLabel(parts.target_row);
    parts.target_label->setFont(chrome_font(13, QFont::Medium));
    parts.target_label->setIndent(0);
    parts.target_label->setMargin(0);
    parts.target_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    parts.target_dot = new LinkDot(parts.target_row);

    parts.hex_input = make_box(parts.bar, 6);
    parts.escape = make_box(parts.bar, 6);
    parts.frame = plain_holder(parts.bar);
    auto* frame_layout = new QHBoxLayout(parts.frame);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    parts.append = new SessionChoice(SessionChoice::Mode::Wide, false, parts.frame);
    parts.append->set_framed(true);
    frame_layout->addWidget(parts.append);
    parts.macro = new ChromeButton(QStringLiteral("normal"), parts.bar);
    parts.macro->setCheckable(true);
    parts.macro->set_icon_name(QStringLiteral("terminal"));
    parts.macro->set_split();
    parts.macro->setFixedHeight(TARGET_ROW_H);

    parts.input = new QPlainTextEdit;
    // The name has to match the #sendBox selector in EditorFrame::_style_editor, or the input
    // loses its styling.
    parts.input->setObjectName(QStringLiteral("sendBox"));
    parts.input_frame = new EditorFrame(parts.input);

    parts.lower = new QWidget(body);
    auto* lower = new QHBoxLayout(parts.lower);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->setSpacing(BLOCK_GAP);
    lower->addWidget(parts.input_frame, 1, Qt::AlignTop);
    lower->addWidget(build_send_column(parts), 0, Qt::AlignTop);

    stack->addWidget(parts.bar);
    stack->addWidget(parts.lower);
    // Comes last, once the pointers are filled in: from here on a resize of the bar places the
    // controls.
    parts.bar->set_parts(parts);
    return {body, parts};
}

// ---- Layout --------------------------------------------------------------------

void place_send_bar(const SendParts& parts)
{
    SendBar* bar = parts.bar;
    // Placing the controls can lead back here through a resize, so a nested call returns at once.
    // A bar without a width is placed later by its first resize.
    if (bar->placing || bar->width() <= 0)
        return;
    bar->placing = true;
    std::array<int, 4> widths{};
    const auto controls = parts.bar_controls();
    int taken = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (explicitly_hidden(controls[i]))
            continue;
        widths[i] = control_width(controls[i], parts);
        taken += widths[i] + BLOCK_GAP;
    }
    // The target row gets what the controls leave. In a bar of 600 px with controls of 80, 70, 90
    // and 100 px it is 260 less four gaps, and as one gap precedes each control, the last one ends
    // exactly at 600. A hidden control takes neither width nor gap.
    const int target_width = std::max(0, bar->width() - taken);
    parts.target_row->setGeometry(0, 0, target_width, TARGET_ROW_H);
    place_target_row(parts.target_label, parts.target_dot, parts.target_row, target_width);

    int x = target_width;
    bool first = true;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (explicitly_hidden(controls[i]))
            continue;
        // Controls wider than the bar start at its left edge and run past the right.
        if (!(first && target_width == 0))
            x += BLOCK_GAP;
        first = false;
        controls[i]->setGeometry(x, 0, widths[i], TARGET_ROW_H);
        x += widths[i];
    }
    bar->placing = false;
}

// Used after the name has changed, since the dot's place depends on its width. While the bar is
// being placed only the row is redone, at the width it already has.
void align_send_target(ElideLabel* label, LinkDot* dot, QWidget* row)
{
    if (auto* bar = qobject_cast<SendBar*>(row->parentWidget()); bar && bar->parts() && !bar->placing) {
        place_send_bar(*bar->parts());
        return;
    }
    place_target_row(label, dot, row, row->width());
}

int action_width(const SendParts& parts)
{
    // Room for the note is reserved even before it has a text, so that the column does not get
    // wider when it appears.
    const QString note_text = parts.note->text().isEmpty() ? NOTE_SAMPLE : parts.note->text();
    const int repeat = parts.repeat->sizeHint().width() + advance(parts.note->font(), note_text) + BLOCK_GAP;
    const int interval = advance(parts.interval->font(), INTERVAL_SAMPLE + parts.interval->suffixText())
                         + INTERVAL_EXTRA;
    // The widest need wins: with 90 for the macro button, 84 for the send button, 110 for repeat
    // and 98 for the interval, the column is 110 px wide.
    return std::max({parts.macro->sizeHint().width(), parts.send->sizeHint().width(), repeat, interval, 32});
}

int append_natural_width(const SendParts& parts) { return std::max(32, parts.append->preferred_width()); }

// Applies the column's width to the macro button too, although it sits in the bar, so that it is
// as wide as the send button. The frame is left alone unless open_append is set, which keeps a
// folded choice folded.
int apply_send_column_width(QWidget* column, const SendParts& parts, bool open_append)
{
    const int width = action_width(parts);
    column->setFixedSize(width, column_content_height(parts));
    for (QWidget* widget : {static_cast<QWidget*>(parts.macro), static_cast<QWidget*>(parts.send),
                            static_cast<QWidget*>(parts.interval_shell), parts.repeat_row})
        widget->setFixedWidth(width);
    if (open_append) {
        parts.frame->setFixedSize(append_natural_width(parts), TARGET_ROW_H);
        parts.frame->show();
    }
    // Both calls read widths set above, the macro button's minimum and the repeat row's width, so
    // they have to come last.
    place_send_bar(parts);
    place_repeat_note(parts);
    return width;
}

// Sets the note right-aligned before the check box's title, which stands at the right end of the
// row. Call it again when the row's width, the texts or the note's visibility change.
void place_repeat_note(const SendParts& parts)
{
    QWidget* row = parts.repeat_row;
    QLabel* note = parts.note;
    if (row->width() <= 0)
        return;
    if (note->isHidden() || note->text().isEmpty()) {
        note->setGeometry(QRect());
        return;
    }
    const int title_left = row->width() - REPEAT_TITLE_RIGHT
                           - advance(parts.repeat->font(), parts.repeat->text());
    const int room = title_left - BLOCK_GAP;
    int width = advance(note->font(), note->text());
    int x = room - width;
    // The note may not cover the box, which ends at 2 + 16 + 4 = 22. With 70 px of room a 36 px
    // note starts at 34; with 50 px it would start at 14, so it moves to 22 and is cut to 28 px.
    // With less than 22 px of room its width is 0.
    if (x < REPEAT_BOX_RIGHT) {
        x = REPEAT_BOX_RIGHT;
        width = std::max(0, room - REPEAT_BOX_RIGHT);
    }
    const int height = QFontMetrics(note->font()).height();
    note->setGeometry(x, (row->height() - height) / 2, width, height);
    // The note and the check box are siblings that overlap, so the note has to be on top to be
    // seen.
    note->raise();
}

int column_content_height(const SendParts& parts)
{
    int total = 0;
    int blocks = 0;
    for (const QWidget* widget :
         {static_cast<const QWidget*>(parts.send), static_cast<const QWidget*>(parts.repeat_row),
          static_cast<const QWidget*>(parts.interval_shell)}) {
        if (explicitly_hidden(widget))
            continue;
        total += block_height(widget);
        ++blocks;
    }
    // Gaps lie only between blocks: three blocks of 36, 30 and 36 px give 102 plus two gaps. Zero
    // blocks are handled apart, as the formula would give a negative height.
    return blocks == 0 ? 0 : total + BLOCK_GAP * (blocks - 1);
}

// The input takes the height its text lines ask for, but is not made shorter than the column
// beside it, so their lower edges meet when the text is short.
int fit_send_input(const SendParts& parts, int line_box)
{
    const int height = std::max(line_box, column_content_height(parts));
    parts.input_frame->setFixedHeight(height);
    return height;
}

}  // namespace nv
