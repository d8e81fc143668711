/*
 * These widgets draw their own scroll bar or border around standard Qt ones. The scroll area keeps
 * its hidden built-in bar as the source of range and value and mirrors it in a second bar laid
 * over the viewport, so showing that bar takes no width from the content. The two field wrappers
 * put an input in their layout and watch it through an event filter, because focus and mouse
 * events go to the input and not to the wrapper. Their filters pass each event on, so the input
 * still behaves normally.
 */
#include "ui/widgets/fields.h"

#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/paint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace nv {

// ---- OverlayScrollArea -------------------------------------------------------

OverlayScrollArea::OverlayScrollArea(QWidget* parent, int edge_inset)
    : QScrollArea(parent), edge_inset_(edge_inset), bar_(new QScrollBar(Qt::Vertical, this))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The built-in bar is hidden but still does the scrolling, and its signals drive bar_.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);

    bar_->setFixedWidth(SCROLLBAR_EXTENT);
    bar_->setFocusPolicy(Qt::NoFocus);
    bar_->hide();

    QScrollBar* inner = verticalScrollBar();
    // The two connections do not loop, because setValue() emits nothing when the value is
    // unchanged.
    connect(bar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
    // The order matters: update_visibility() reads the range that copy_range() has just written to
    // bar_.
    connect(inner, &QScrollBar::rangeChanged, this, [this] {
        copy_range();
        update_visibility();
        place_bar();
    });
    // A held slider keeps the bar visible after the pointer has left; the release checks again and
    // hides it if the pointer is still outside.
    connect(bar_, &QScrollBar::sliderPressed, this, &OverlayScrollArea::update_visibility);
    connect(bar_, &QScrollBar::sliderReleased, this, &OverlayScrollArea::update_visibility);
}

void OverlayScrollArea::copy_range()
{
    const QScrollBar* inner = verticalScrollBar();
    bar_->setRange(inner->minimum(), inner->maximum());
    bar_->setPageStep(inner->pageStep());
    bar_->setSingleStep(inner->singleStep());
    // Set after the range, because setValue() clamps: with an old range of 0 to 100, a value of
    // 250 would become 100 and scroll the content back through the connection.
    bar_->setValue(inner->value());
}

void OverlayScrollArea::update_visibility()
{
    // Equal ends mean that the content fits, so hovering shows no bar.
    const bool overflows = bar_->maximum() > bar_->minimum();
    bar_->setVisible(overflows && (hovered_ || bar_->isSliderDown()));
}

void OverlayScrollArea::place_bar()
{
    const QRect port = viewport()->geometry();
    // Measured from the viewport's right edge: with a width of 300, an extent of 10 and an inset
    // of 2, the bar starts at 288 and ends at 298.
    bar_->setGeometry(port.x() + port.width() - SCROLLBAR_EXTENT - edge_inset_, port.y(), SCROLLBAR_EXTENT,
                      port.height());
    bar_->raise();
}

void OverlayScrollArea::enterEvent(QEnterEvent* event)
{
    QScrollArea::enterEvent(event);
    hovered_ = true;
    update_visibility();
}

void OverlayScrollArea::leaveEvent(QEvent* event)
{
    QScrollArea::leaveEvent(event);
    hovered_ = false;
    update_visibility();
}

void OverlayScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    place_bar();
    // The built-in bar learns its new range only once the layout has settled.
    QTimer::singleShot(0, this, [this] {
        copy_range();
        update_visibility();
        place_bar();
    });
}

// ---- FieldShell --------------------------------------------------------------

FieldShell::FieldShell(QWidget* inner, QWidget* parent) : QWidget(parent), inner_(inner)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(inner_);
    // The ring is painted by the shell, which gets no focus event of its own when the input gains
    // or loses focus.
    inner_->installEventFilter(this);

    setFixedHeight(32);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_StyledBackground, true);
    // The shell paints the field; the input it holds stays see-through.
    setStyleSheet(QStringLiteral("background: transparent;"));
}

bool FieldShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == inner_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void FieldShell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor fill = tokens().field;
    if (inner_->hasFocus() && inner_->isEnabled()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens().focus, 2));
        painter.setBrush(fill);
        // The 2 px pen is centred on a rectangle inset by 1, so the ring fills the outermost two
        // pixels: at height 32 it covers 0 to 2 and 30 to 32.
        painter.drawRoundedRect(QRectF(rect().adjusted(1, 1, -1, -1)), 6, 6);
        return;
    }
    paint_round_frame(painter, rect(), fill, tokens().line);
}

// ---- FocusFrame --------------------------------------------------------------

FocusFrame::FocusFrame(QWidget* inner, bool tight, QWidget* parent)
    : QWidget(parent), inner_(inner), border_(tokens().line), border_anim_(this)
{
    auto* layout = new QHBoxLayout(this);
    // Leaves a strip around the input, which would otherwise paint over the border beneath it.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(inner_);
    inner_->installEventFilter(this);
    if (tight)
        setFixedHeight(32);

    connect(&border_anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        border_ = value.value<QColor>();
        update();
    });
}

QColor FocusFrame::target_border(bool focus_in) const
{
    // An alert outranks focus, so moving focus in or out keeps the error colour.
    if (alert_)
        return tokens().error;
    return focus_in || inner_->hasFocus() ? tokens().focus : tokens().line;
}

void FocusFrame::set_alert(bool active)
{
    alert_ = active;
    // A running fade would overwrite the colour set next, so it is stopped and the border changes
    // without a transition.
    border_anim_.stop();
    border_ = target_border(false);
    update();
}

void FocusFrame::restyle()
{
    // Passing the unchanged flag recomputes the border from the current theme.
    set_alert(alert_);
    // A pressed or released look carries the colours of the theme it was
    // applied under; apply it again so the fill follows a theme change.
    if (look_ != Look::none)
        apply_look(look_);
}

void FocusFrame::apply_look(Look look)
{
    // Remembered so that restyle() can rebuild the same fill; before the first press or release it
    // is none and the input keeps its own style.
    look_ = look;
    const QColor fill = look == Look::pressed ? tokens().field_pressed : tokens().field;
    inner_->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border: none;").arg(fill.name(), tokens().fg.name()));
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != inner_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A disabled input keeps its fill, but the press still goes on to the border animation
        // below.
        if (inner_->isEnabled())
            apply_look(Look::pressed);
        [[fallthrough]];
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
        const QColor end = target_border(event->type() == QEvent::FocusIn);
        // Starts from the colour now held in border_, so a fade that is interrupted continues
        // without a jump.
        play_variant(&border_anim_, border_, end, FAST, curve_enter(), [this](const QVariant& value) {
            border_ = value.value<QColor>();
            update();
        });
        break;
    }
    case QEvent::MouseButtonRelease: apply_look(Look::released); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusFrame::paintEvent(QPaintEvent*)
{
    // Without focus or an alert no border is drawn, whatever colour border_ holds.
    if (!inner_->hasFocus() && !alert_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect().adjusted(1, 1, -2, -2), 6, 6);
}

}  // namespace nv
