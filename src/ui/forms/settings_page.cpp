/*
 * Builds a modal sheet out of a header, a scrolling column of rows and a footer, and keeps the
 * heights of row, column and dialog in step. A changed note or width runs the row's relayout,
 * which wraps the note and fixes the row's height; a new height calls the page's refit, which sums
 * the column and fixes the scroll area and the dialog. A flag in each of the two stops it from
 * running inside itself, since fixing a size can bring resize events back. Rows and footer watch
 * their controls through event filters and paint the focus marks themselves.
 */
#include "ui/forms/settings_page.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/settings_controls.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/paint.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

using namespace form_style;

namespace {

constexpr int NARROW = 200;                                 // a row below this width is laid out page-wide
constexpr int MIN_NAME = 40;                                // narrowest name area
constexpr int NOTE_TOP = CONTROL_Y + CONTROL_H + NOTE_GAP;  // 42: notes run under the control
constexpr int REVEAL_MARGIN = 8;                            // kept above and below a revealed row
constexpr int FOOTER_PAD_Y = 8;
constexpr int FOOTER_SPACING = 8;

QFont name_font() { return chrome_font(NAME_PX, QFont::DemiBold); }

QFont note_font() { return chrome_font(NOTE_PX); }

// A row without a note has the plain height. A note of two wrapped lines gives 42 + 2 * NOTE_H +
// ROW_BOTTOM, matching the offsets at which paintEvent draws the lines.
int row_height(int lines) { return lines == 0 ? ROW_PLAIN : NOTE_TOP + NOTE_H * lines + ROW_BOTTOM; }

// The footer is both parent and event filter: it must see the focus changes to repaint the ring it
// draws for the button. The button is neither default nor auto-default, so that Return pressed in
// a control is not turned into a click.
ChromeButton* footer_button(const char* role, QWidget* footer)
{
    auto* button = new ChromeButton(QString::fromLatin1(role), footer);
    button->set_external_ring(true);
    button->setDefault(false);
    button->setAutoDefault(false);
    button->installEventFilter(footer);
    return button;
}

// The nearest ancestor window that dims itself for the page, or null.
QWidget* scrim_widget(const QWidget* page)
{
    // Starts at the parent, so the page cannot find itself; parentWidget() leads on past window
    // borders to the outermost owner.
    for (QWidget* up = page->parentWidget(); up; up = up->parentWidget())
        if (dynamic_cast<ScrimHost*>(up))
            return up;
    return nullptr;
}

}  // namespace

// ---- SettingsHeading -----------------------------------------------------------

SettingsHeading::SettingsHeading(const QString& text, QWidget* parent) : QWidget(parent), _text(text)
{
    setFixedHeight(GROUP_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void SettingsHeading::set_text(const QString& text)
{
    _text = text;
    update();
}

void SettingsHeading::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    painter.setFont(note_font());
    painter.setPen(t.muted);
    // The text area stops one pixel above the bottom, where the line goes. A heading narrower than
    // its two paddings gets an empty area instead of a negative width.
    painter.drawText(QRect(PAD_X, 0, std::max(0, width() - 2 * PAD_X), height() - 1),
                     Qt::AlignLeft | Qt::AlignVCenter, _text);
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
}

// ---- SettingsRow ---------------------------------------------------------------

SettingsRow::SettingsRow(SettingsPage* owner, QWidget* control_widget, QWidget* parent)
    : QWidget(parent), page(owner), control(control_widget)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(ROW_PLAIN);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    // Reparenting makes the row the owner of the control but also hides it, hence the show()
    // below. No layout manages the control; relayout places it.
    control->setParent(this);
    control->installEventFilter(this);
    control->show();
}

void SettingsRow::set_name(const QString& text)
{
    if (text == _name)
        return;
    _name = text;
    // The name does not affect the height, but relayout also ends in the repaint that shows the
    // new text.
    relayout();
}

void SettingsRow::set_note(const QString& text, bool error)
{
    if (text == _note && error == _error)
        return;
    _note = text;
    _error = error;
    relayout();
    // The new height is fixed by now; reveal_row still waits for the column to take it over before
    // it scrolls.
    if (_error && control->hasFocus() && page)
        page->reveal_row(this);
}

int SettingsRow::_layout_width() const
{
    // Rows not yet laid out by their page get page-wide results.
    return width() < NARROW ? PAGE_WIDTH : width();
}

// What the paddings, the gap and the control leave over. A 200 px row with a 240 px choice would
// give a negative width, so the name keeps 40 px even if it then runs under the control.
int SettingsRow::_name_width() const
{
    return std::max(MIN_NAME, _layout_width() - PAD_X - NAME_GAP - control->width() - PAD_X);
}

QString SettingsRow::shown_name() const
{
    // Measured with the font that paintEvent sets, so the elided text fits the area it is drawn
    // into.
    return QFontMetrics(name_font()).elidedText(_name, Qt::ElideRight, _name_width());
}

void SettingsRow::relayout()
{
    // setFixedHeight below can deliver a resize event, whose handler calls relayout again; that
    // nested call ends here. The rollback clears the flag on return.
    if (_laying)
        return;
    const QScopedValueRollback laying(_laying, true);
    const int w = _layout_width();
    // The note is wrapped first because its number of lines decides the height.
    _lines = _note.isEmpty() ? QStringList() : wrap_lines(_note, w - 2 * PAD_X, note_font());
    const int h = row_height(int(_lines.size()));
    // The limits are compared too, because refit counts the minimum height: a row of the right
    // height with old limits would be summed wrongly.
    if (h != height() || minimumHeight() != h || maximumHeight() != h) {
        setFixedHeight(h);
        if (page)
            page->refit();
    }
    const int c = control->width();
    // The control keeps its own width and ends PAD_X before the right edge: a 72 px field in a 560
    // px row starts at 488 - PAD_X.
    control->setGeometry(w - PAD_X - c, CONTROL_Y, c, CONTROL_H);
    update();
}

void SettingsRow::_sync_hover()
{
    // The pointer's position decides, not the kind of event, so the row stays lit while the
    // pointer is over the control inside it.
    _hovered = rect().contains(mapFromGlobal(QCursor::pos()));
    // Also repaints the focus fill and ring after the control's focus moved.
    update();
}

// An observer: the event still goes on to the control. Tabbing into a row with an error scrolls it
// into view, so that its note can be read.
bool SettingsRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == control) {
        switch (event->type()) {
        case QEvent::FocusIn:
            if (_error && page)
                page->reveal_row(this);
            _sync_hover();
            break;
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::FocusOut: _sync_hover(); break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    _sync_hover();
}

void SettingsRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    _sync_hover();
}

void SettingsRow::mousePressEvent(QMouseEvent* event)
{
    // A press on the name or the note moves the focus into the control. With a disabled control
    // the press goes to the base class, which leaves it to the parent.
    if (event->button() == Qt::LeftButton && control->isEnabled()) {
        control->setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SettingsRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can wrap the note differently and so change the height.
    relayout();
}

void SettingsRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), _hovered ? t.hover : t.canvas);
    // The control is a child and draws on top of this fill, so the fill shows through wherever the
    // control is transparent.
    if (control->hasFocus())
        _paint_field(painter, control->geometry(), _error);
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
    painter.setFont(name_font());
    painter.setPen(t.fg);
    painter.drawText(QRect(PAD_X, ROW_TOP, _name_width(), NAME_H), Qt::AlignLeft | Qt::AlignVCenter,
                     shown_name());
    painter.setFont(note_font());
    painter.setPen(_error ? t.error : t.muted);
    for (int i = 0; i < _lines.size(); ++i)
        painter.drawText(QRect(PAD_X, NOTE_TOP + NOTE_H * i, width() - 2 * PAD_X, NOTE_H),
                         Qt::AlignLeft | Qt::AlignVCenter, _lines[i]);
}

// ---- SettingsFooter ------------------------------------------------------------

SettingsFooter::SettingsFooter(QWidget* parent)
    : QWidget(parent), cancel_btn(footer_button("normal", this)), ok_btn(footer_button("primary", this))
{
    setFixedHeight(BAR_HEIGHT);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(PAD_X, FOOTER_PAD_Y, PAD_X, FOOTER_PAD_Y);
    layout->setSpacing(FOOTER_SPACING);
    layout->addStretch(1);
    layout->addWidget(cancel_btn);
    layout->addWidget(ok_btn);
}

void SettingsFooter::fit_buttons()
{
    // A fixed width does not follow the caption, so this must run again after relabelling.
    for (ChromeButton* button : {cancel_btn, ok_btn})
        button->setFixedWidth(button_width(*button));
}

bool SettingsFooter::eventFilter(QObject* watched, QEvent* event)
{
    // The ring is part of the footer's painting; a button's own repaint would neither draw nor
    // remove it.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return QWidget::eventFilter(watched, event);
}

void SettingsFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
    for (ChromeButton* button : {cancel_btn, ok_btn})
        if (button->hasFocus())
            _paint_ring(painter, button->geometry(), tokens().focus);
}

// ---- SettingsPage --------------------------------------------------------------

SettingsPage::SettingsPage(QWidget* parent)
    : FadingDialog(parent),
      _header(new SettingsHeader(this)),
      scroll(new QScrollArea(this)),
      body(new QWidget),
      footer(new SettingsFooter(this)),
      cancel_btn(footer->cancel_btn),
      ok_btn(footer->ok_btn)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, true);
    setFont(chrome_font(CONTROL_PX));
    setFixedWidth(PAGE_WIDTH);

    body->setObjectName(QStringLiteral("settingsBody"));
    body->setFocusPolicy(Qt::NoFocus);
    _column = new QVBoxLayout(body);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);

    // The body follows the viewport's width, which reaches the rows as resize events and rewraps
    // their notes. Its minimum height, set by refit, is what makes the column scroll.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hands body, created without a parent, over to the scroll area. Its layout is already
    // installed, as QScrollArea expects.
    scroll->setWidget(body);
    // Neither a tab stop nor a taker of presses beside disabled controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    clear_scroll_viewport(scroll, QStringLiteral("settingsViewport"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header);
    layout->addWidget(scroll);
    layout->addWidget(footer);

    // Kept out of the layout because it spans the whole page; _raise_edge sizes it by hand.
    _edge = new PageEdge(this);

    connect(cancel_btn, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(ok_btn, &QAbstractButton::clicked, this, &QDialog::accept);
    // Comes last because it styles the viewport, the body and the footer buttons made above.
    polish();
}

void SettingsPage::set_title(const QString& text)
{
    _header->set_title(text);
    setWindowTitle(text);
}

SettingsHeading* SettingsPage::add_group(const QString& title)
{
    // The gap depends on earlier headings, not on rows: rows added before the first group are
    // followed by its heading directly.
    if (!_headings.isEmpty())
        _column->addWidget(new SettingsGap(body));
    auto* heading = new SettingsHeading(title, body);
    _column->addWidget(heading);
    _headings.append(heading);
    refit();
    return heading;
}

SettingsRow* SettingsPage::add_row(QWidget* control)
{
    auto* row = new SettingsRow(this, control, body);
    _column->addWidget(row);
    _rows.append(row);
    // The row is already in the column, so a refit from here counts it. A new child widget is 100
    // px wide until the layout runs, so the control is placed for the page's width.
    row->relayout();
    return row;
}

void SettingsPage::order_focus(const QList<QWidget*>& widgets)
{
    // Each call puts the second widget after the first, so the pairs run front to back: a, b, c
    // links a to b, then b to c. The widgets must already share a window. A list of fewer than two
    // changes nothing.
    for (qsizetype i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

void SettingsPage::reveal_row(SettingsRow* row)
{
    // The row's new height reaches the scroll range only after the layout
    // has run.
    QTimer::singleShot(0, this, [this, target = QPointer<SettingsRow>(row)] {
        // The row may be deleted before the timer fires. A deleted page drops the call itself,
        // being the timer's context.
        if (target)
            scroll->ensureWidgetVisible(target, 0, REVEAL_MARGIN);
    });
}

void SettingsPage::refresh_chrome()
{
    for (ChromeButton* button : {cancel_btn, ok_btn}) {
        button->setDefault(false);
        button->setAutoDefault(false);
        button->restyle();
    }
    // Follows the restyle, so that the buttons are measured as they will be shown.
    footer->fit_buttons();
    // The search covers every depth, so it reaches the fields inside the rows.
    for (SettingsField* field : findChildren<SettingsField*>())
        field->restyle();
    update();
}

void SettingsPage::polish()
{
    const Tokens& t = tokens();
    const QString canvas = hex(t.canvas);
    // The selectors name single objects, so the colours do not spread to child widgets. A style
    // sheet keeps its colours until the next call, while the paint handlers read tokens() each
    // time.
    setStyleSheet(QStringLiteral("#settingsDialog { background: %1; color: %2; border: none; }")
                      .arg(canvas, hex(t.fg)));
    scroll->viewport()->setStyleSheet(
        QStringLiteral("#settingsViewport { background: %1; border: none; }").arg(canvas));
    body->setStyleSheet(QStringLiteral("#settingsBody { background: %1; }").arg(canvas));
    refresh_chrome();
}

void SettingsPage::refit()
{
    // Fixing the sizes below can resize rows, whose relayout may call refit again.
    if (_fitting)
        return;
    const QScopedValueRollback fitting(_fitting, true);
    int total = 0;
    for (int i = 0; i < _column->count(); ++i) {
        // A row has no layout and no size hint of its own, so its fixed minimum height is what
        // counts.
        const QWidget* widget = _column->itemAt(i)->widget();
        // A hidden widget takes no room in the column.
        if (widget && !widget->isHidden())
            total += std::max({widget->sizeHint().height(), widget->minimumHeight(), 1});
    }
    body->setMinimumHeight(total);
    const QWidget* host = scrim_widget(this);
    // The integer part of 80% of the host's height, without rounding error.
    const int cap = host && host->height() > 0 ? std::max(1, host->height() * 4 / 5) : total;
    // The cap holds for the scroll area, and the two bars come on top. With 900 px of rows and a
    // host 1000 px high, cap and view are 800, the scroll bar may appear and the page is 800 + 2 *
    // BAR_HEIGHT high. Without a host, cap equals total and nothing scrolls; an empty column still
    // gets 1 px.
    const int view = std::max(1, std::min(total, cap));
    scroll->setFixedHeight(view);
    scroll->setVerticalScrollBarPolicy(total > cap ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFixedWidth(PAGE_WIDTH);
    setFixedHeight(BAR_HEIGHT + view + BAR_HEIGHT);
    _raise_edge();
}

void SettingsPage::_raise_edge()
{
    _edge->setGeometry(rect());
    _edge->raise();
}

void SettingsPage::showEvent(QShowEvent* event)
{
    FadingDialog::showEvent(event);
    polish();
    // Rows first, then the page. The refit below is needed even so: a row whose height stays the
    // same does not call it, and the host may have another height than at the last showing.
    for (SettingsRow* row : _rows)
        row->relayout();
    refit();
    _raise_edge();
}

void SettingsPage::resizeEvent(QResizeEvent* event)
{
    FadingDialog::resizeEvent(event);
    _raise_edge();
}

void SettingsPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
}

}  // namespace nv
