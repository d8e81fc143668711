/*
 * Builds a modal page that stacks a header, a scrolling form and a footer, and keeps its height
 * between a fixed floor and a ceiling taken from the form and the screen. Mounting, showing and
 * _notify_page lead to refit, which sets those limits; the two grips then drag the height within
 * them through apply_vertical_edge. A guard flag on the page stops refit from re-entering itself
 * while it changes the form. The border and the grips lie outside the layout, so _raise_edge
 * places and restacks them after a resize. present opens the page, choosing its height before
 * placing and showing the window.
 */
#include "ui/forms/session_dialog.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/forms/form_style.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/paint.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nv {

using form_style::BAR_HEIGHT;
using form_style::PAD_X;
using form_style::PAGE_WIDTH;

namespace {

constexpr int FLOOR = BAR_HEIGHT + EDIT_MIN_BODY + BAR_HEIGHT;  // 256
constexpr int SCREEN_MARGIN = 32;                               // kept free of the page on the screen
constexpr int TOP_MARGIN = 24;  // least distance from the screen's top when opening
constexpr qreal PAGE_RADIUS = 8;

// Holds the page's _fitting flag for one scope, so that it is cleared on every way out of refit.
// While it is set, _notify_page and a nested refit do nothing; otherwise a form that reports its
// own resize would start the fit again from inside itself.
class Fitting {
public:
    explicit Fitting(FormPage& page) : _page(page) { _page._fitting = true; }
    ~Fitting() { _page._fitting = false; }
    Fitting(const Fitting&) = delete;
    Fitting& operator=(const Fitting&) = delete;

private:
    FormPage& _page;
};

// The footer filters the button's events because it paints the focus ring around it. Default and
// auto-default are switched off so that Enter elsewhere in the dialog does not click a button.
ChromeButton* footer_button(const char* role, QWidget* footer)
{
    auto* button = new ChromeButton(QString::fromLatin1(role), footer);
    button->set_external_ring(true);
    button->setDefault(false);
    button->setAutoDefault(false);
    button->installEventFilter(footer);
    return button;
}

}  // namespace

// ---- SessionHeader -------------------------------------------------------------

SessionHeader::SessionHeader(QWidget* parent) : WindowDrag<QWidget>(parent)
{
    setFixedHeight(BAR_HEIGHT);
    setFocusPolicy(Qt::NoFocus);
}

void SessionHeader::set_title(const QString& text)
{
    _title = text;
    update();
}

void SessionHeader::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    painter.setFont(chrome_font(form_style::TITLE_PX, QFont::DemiBold));
    painter.setPen(t.fg);
    // The width is held at zero or more, in case the header is narrower than its two paddings.
    painter.drawText(QRect(PAD_X, 0, std::max(0, width() - 2 * PAD_X), BAR_HEIGHT),
                     Qt::AlignLeft | Qt::AlignVCenter, _title);
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
}

// ---- SessionFooter -------------------------------------------------------------

SessionFooter::SessionFooter(QWidget* parent)
    : QWidget(parent),
      delete_btn(footer_button("danger_text", this)),
      cancel_btn(footer_button("normal", this)),
      ok_btn(footer_button("primary", this))
{
    setFixedHeight(BAR_HEIGHT);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(PAD_X, 8, PAD_X, 8);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignVCenter);
    layout->addWidget(delete_btn);
    layout->addStretch(1);
    layout->addWidget(cancel_btn);
    layout->addWidget(ok_btn);
}

void SessionFooter::fit_buttons()
{
    // The widths come from the buttons' font metrics, so this has to run again after a restyle or
    // a change of text.
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn})
        button->setFixedWidth(button_width(*button));
}

bool SessionFooter::eventFilter(QObject* watched, QEvent* event)
{
    // Only a repaint is scheduled here; by the time it runs the focus has moved, and paintEvent
    // reads the new state. The event itself still goes on to the button.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return QWidget::eventFilter(watched, event);
}

void SessionFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
    // A button cannot paint outside its own rectangle, so the ring is drawn here, in the footer's
    // coordinates.
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn})
        if (button->hasFocus() && button->isVisible())
            _paint_ring(painter, button->geometry(), tokens().focus);
}

// ---- PageTitle, PageEdge, HeightGrip -------------------------------------------

void PageTitle::setText(const QString& text)
{
    _text = text;
    _page._header->set_title(text);
    _page.setWindowTitle(text);
}

PageEdge::PageEdge(QWidget* parent) : QWidget(parent)
{
    // The border covers the whole page, so without this it would take the clicks meant for the
    // widgets under it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void PageEdge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens().line, 1));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half a pixel centres the 1 px pen on the outermost pixels, so no part of the
    // line is cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), PAGE_RADIUS, PAGE_RADIUS);
}

HeightGrip::HeightGrip(PageSide edge, SessionDialog& page) : QWidget(&page), _edge(edge), _page(page)
{
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_NoSystemBackground);
}

void HeightGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressed = true;
    // Global coordinates are needed because the grip moves with the edge it drags; local ones
    // would shift under the pointer and feed back into the distance.
    _press_y = event->globalPosition().y();
    _start_top = _page.y();
    _start_height = _page.height();
    grabMouse();
    event->accept();
}

void HeightGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!_pressed) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // The distance is taken from the press and not from the last move, so rounding errors do not
    // add up and a drag past a limit picks up again at the same pointer position.
    const int delta = int(std::lround(event->globalPosition().y() - _press_y));
    _page.apply_vertical_edge(_edge, delta, _start_top, _start_height);
    event->accept();
}

void HeightGrip::mouseReleaseEvent(QMouseEvent* event)
{
    if (!_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _pressed = false;
    releaseMouse();
    event->accept();
}

// ---- SessionDialog -------------------------------------------------------------

SessionDialog::SessionDialog(QWidget* parent)
    : FadingDialog(parent),
      _header(new SessionHeader(this)),
      title_label(*this),
      scroll(new QScrollArea(this)),
      footer(new SessionFooter(this)),
      delete_btn(footer->delete_btn),
      cancel_btn(footer->cancel_btn),
      ok_btn(footer->ok_btn)
{
    setObjectName(QStringLiteral("sessionDialog"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground, true);
    setFont(chrome_font(form_style::CONTROL_PX));
    setFixedWidth(PAGE_WIDTH);
    setMinimumHeight(FLOOR);
    resize(PAGE_WIDTH, EDIT_DEFAULT_HEIGHT);

    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar stays off until the first refit has set the height limits, which then switches it to
    // appear as needed.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    scroll->setMinimumHeight(EDIT_MIN_BODY);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header);
    layout->addWidget(scroll, 1);
    layout->addWidget(footer);

    // These three are children outside the layout, lying over the header, body and footer. They
    // get their geometry from _raise_edge.
    _edge = new PageEdge(this);
    _top_grip = new HeightGrip(PageSide::Top, *this);
    _bottom_grip = new HeightGrip(PageSide::Bottom, *this);

    connect(cancel_btn, &QAbstractButton::clicked, this, &QDialog::reject);
    polish();
}

// Null both when nothing is mounted and when the mounted widget is not a MountedForm, so callers
// have to check the result.
MountedForm* SessionDialog::_mounted() const { return dynamic_cast<MountedForm*>(_form); }

void SessionDialog::_sync_columns()
{
    if (MountedForm* form = _mounted())
        form->sync_columns(scroll->viewport()->width());
}

void SessionDialog::mount(QWidget* form)
{
    // The scroll area takes ownership of the form and deletes the one it held before, so pointers
    // to an earlier form end here. _form is set first because polish finds the fields through it,
    // and the columns get their width before _fit asks for the content height.
    _form = form;
    scroll->setWidget(form);
    clear_scroll_viewport(scroll, QStringLiteral("sessionViewport"));
    polish();
    _sync_columns();
    order_focus();
    _fit();
}

void SessionDialog::order_focus()
{
    MountedForm* form = _mounted();
    // Without a list the existing tab order is left alone. An empty list still chains the three
    // buttons.
    const std::optional<QList<QWidget*>> widgets = form ? form->focus_widgets() : std::nullopt;
    if (!widgets)
        return;
    QList<QWidget*> chain = *widgets;
    chain << delete_btn << cancel_btn << ok_btn;
    // Each call links one neighbouring pair: two form controls and three buttons make a chain of
    // five and four calls.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void SessionDialog::polish()
{
    const Tokens& t = tokens();
    // The selectors go by object name; sessionViewport is the name that mount passes for the
    // scroll viewport.
    setStyleSheet(QStringLiteral("#sessionDialog { background: %1; color: %2; border: none; }"
                                 "#sessionViewport { background: %1; border: none; }"
                                 "#sessionBody { background: %1; }")
                      .arg(hex(t.canvas), hex(t.fg)));
    refresh_chrome();
}

void SessionDialog::refresh_chrome()
{
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn}) {
        button->setDefault(false);
        button->setAutoDefault(false);
        button->restyle();
    }
    // Comes after the restyling, since the widths are measured with the fonts the buttons have
    // then.
    footer->fit_buttons();
    if (_form)
        for (SessionField* field : _form->findChildren<SessionField*>())
            field->_restyle();
    update();
}

void SessionDialog::_fit()
{
    _sync_columns();
    refit();
}

// Gives the tallest page the screen allows, trying the page's own screen, then the parent's, then
// the primary one. An available height of 1080 gives 1048; one of 270 would give 238 and is raised
// to the floor of 256.
int SessionDialog::_screen_cap() const
{
    QScreen* screen = QWidget::screen();
    if (!screen && parentWidget())
        screen = parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return EDIT_DEFAULT_HEIGHT;
    return std::max(FLOOR, screen->availableGeometry().height() - SCREEN_MARGIN);
}

void SessionDialog::refit()
{
    if (_fitting)
        return;
    const Fitting fitting(*this);
    MountedForm* form = _mounted();
    const int total = form ? form->content_height() : 0;
    // The scroll area resizes the form to its viewport but respects this minimum, so a form taller
    // than the viewport scrolls instead of being squeezed.
    if (_form)
        _form->setMinimumHeight(std::max(1, total));
    // The page is never made taller than its content needs. With a body 100 px above EDIT_MIN_BODY
    // the content comes to 356, so on a screen that allows 1048 the ceiling is 356, and a page 500
    // px high shrinks to that.
    const int content = BAR_HEIGHT + std::max(EDIT_MIN_BODY, total) + BAR_HEIGHT;
    const int ceiling = std::max(FLOOR, std::min(content, _screen_cap()));
    setMinimumHeight(FLOOR);
    setMaximumHeight(ceiling);
    setFixedWidth(PAGE_WIDTH);
    // Only present sets this flag, to start from the default height. Any other refit keeps the
    // current height, which the user may have dragged, unless it falls outside the limits.
    if (_choose_height)
        resize(PAGE_WIDTH, std::min(EDIT_DEFAULT_HEIGHT, ceiling));
    else if (height() < FLOOR || height() > ceiling)
        resize(PAGE_WIDTH, std::clamp(height(), FLOOR, ceiling));
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _raise_edge();
}

// Works from the geometry at the press and the limits refit last set. With a floor of 256, a top
// of 100 and a height of 500, dragging the top edge down by 400 asks for 100, gets 256, and puts
// the top at 344, so the bottom stays at 600. The page is frameless, so the y() that the grip
// recorded and the top set here mean the same position.
void SessionDialog::apply_vertical_edge(PageSide edge, int delta, int start_top, int start_height)
{
    const int floor = minimumHeight();
    // std::clamp needs its lower bound not to exceed the upper one.
    const int ceiling = std::max(floor, maximumHeight());
    int top = start_top;
    int height = 0;
    if (edge == PageSide::Bottom) {
        height = std::clamp(start_height + delta, floor, ceiling);
    } else {
        height = std::clamp(start_height - delta, floor, ceiling);
        // The bottom edge stays where it was.
        top = start_top + start_height - height;
    }
    setGeometry(x(), top, PAGE_WIDTH, height);
}

void SessionDialog::_raise_edge()
{
    _edge->setGeometry(rect());
    // The order matters: the border goes above the content, then the grips above the border.
    _edge->raise();
    _top_grip->setGeometry(0, 0, width(), EDIT_GRIP);
    _bottom_grip->setGeometry(0, std::max(0, height() - EDIT_GRIP), width(), EDIT_GRIP);
    _top_grip->raise();
    _bottom_grip->raise();
}

void SessionDialog::present()
{
    // Reopened while its closing fade runs, the page would still close when
    // the fade ends.
    if (isVisible() && closing()) {
        cancel_closing();
        refit();
        raise();
        activateWindow();
        return;
    }
    forget_opening();
    polish();
    // The height is chosen before the move because centring uses it. The flag is cleared before
    // show, so the refit in showEvent keeps this height.
    _choose_height = true;
    _fit();
    _choose_height = false;
    if (QWidget* parent = parentWidget()) {
        const QPoint centre = parent->window()->frameGeometry().center();
        // With the parent's centre at y 500 a page 600 px high opens at 200; with the centre at
        // 300 it would open at 0 and is held at 24. Without a parent no position is set here.
        move(centre.x() - PAGE_WIDTH / 2, std::max(TOP_MARGIN, centre.y() - height() / 2));
    }
    show();
    raise();
    activateWindow();
}

void SessionDialog::showEvent(QShowEvent* event)
{
    FadingDialog::showEvent(event);
    polish();
    // Qt does not activate the layout of a hidden window until it is shown, so the viewport's
    // width may have changed since the fit in present. The columns and height are therefore worked
    // out again.
    _sync_columns();
    refit();
    _raise_edge();
    order_focus();
}

// Any hide undims, and the next show opens the page afresh.
void SessionDialog::hideEvent(QHideEvent* event)
{
    FadingDialog::hideEvent(event);
    if (ScrimHost* host = find_scrim_host(this))
        host->hide_scrim();
    forget_opening();
}

void SessionDialog::resizeEvent(QResizeEvent* event)
{
    FadingDialog::resizeEvent(event);
    _raise_edge();
}

void SessionDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
}

}  // namespace nv
