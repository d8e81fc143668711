/*
 * Shows a sliding fault banner, a timed toast and an overlay behind dialogs, each faded through an
 * opacity effect of its own. They share one pattern: a call sets the state flags and starts an
 * animation, and the finished handler reads the flags to decide whether to hide the widget. The
 * flags must therefore be right before an animation starts. Where dur(MED) is checked and is 0,
 * the end state is set directly. New calls may arrive in mid-animation, and closing starts from
 * the current values so that nothing jumps.
 */
#include "ui/widgets/notices.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace nv {

namespace {

// The widget owns the effect and deletes it if another one is installed, which would leave the
// stored pointer and the animation's target dangling. The classes therefore keep this effect for
// life and change only its opacity.
QGraphicsOpacityEffect* transparent_effect(QWidget* widget)
{
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    return effect;
}

void set_opacity(QGraphicsOpacityEffect* effect, const QVariant& value)
{
    effect->setOpacity(value.toReal());
}

}  // namespace

// ---- FaultBanner -------------------------------------------------------------

FaultBanner::FaultBanner(QWidget* parent)
    : QFrame(parent),
      label_(new QLabel(this)),
      close_btn_(new ChromeButton(QStringLiteral("banner"), this)),
      effect_(transparent_effect(this)),
      height_anim_(this, "maximumHeight", this),
      opacity_anim_(effect_, "opacity", this)
{
    setObjectName(QStringLiteral("banner"));
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(false);
    label_->setFont(chrome_font(13));
    // Ignoring the label's width hint keeps a long message from forcing the window wider; it is
    // cut at the label's edge instead.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    close_btn_->set_icon_name(QStringLiteral("x"));
    close_btn_->set_icon_mode(true);
    close_btn_->setToolTip(nv::tr(QStringLiteral("zh"), QStringLiteral("close")));
    connect(close_btn_, &ChromeButton::clicked, this, &FaultBanner::dismiss);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 4, 0);
    layout->setSpacing(8);
    layout->addWidget(label_, 1);
    layout->addWidget(close_btn_, 0, Qt::AlignTop);

    height_anim_.setDuration(MED);
    opacity_anim_.setDuration(MED);
    // The height animation ends both opening and closing; closing_ tells them apart, so the banner
    // is hidden only after a close.
    connect(&height_anim_, &QPropertyAnimation::finished, this, [this] {
        if (closing_)
            finish_dismiss();
    });

    setMaximumHeight(0);
    hide();
}

void FaultBanner::setText(const QString& text)
{
    text_ = text;
    label_->setText(text);
    // The label never wraps; the tooltip carries what does not fit.
    label_->setToolTip(plain_tooltip(text));
}

// Opens the banner from height 0, or, if it is already shown, swaps the text and snaps to full
// height and opacity. shown_ stays true during a close, so a message arriving then takes the
// second path.
void FaultBanner::present(const QString& text)
{
    const bool was_shown = shown_;
    setText(text);
    restyle();
    show();
    shown_ = true;

    // Stopping an animation before its end emits no finished signal, so an interrupted close
    // cannot reach finish_dismiss().
    height_anim_.stop();
    opacity_anim_.stop();
    if (was_shown) {
        // Also while closing: the banner stays open, the close never ends.
        closing_ = false;
        setMaximumHeight(OPEN_HEIGHT);
        effect_->setOpacity(1.0);
        return;
    }
    play_property(&height_anim_, 0, OPEN_HEIGHT, MED, curve_enter(), apply_height());
    play_property(&opacity_anim_, 0.0, 1.0, MED, curve_enter(), apply_opacity());
}

// Does nothing on a hidden banner. Otherwise it slides from the present height and opacity: a
// banner caught at 14 px while opening closes from 14, not from 32. is_shown() remains true until
// finish_dismiss().
void FaultBanner::dismiss()
{
    if (!shown_)
        return;
    height_anim_.stop();
    opacity_anim_.stop();
    if (dur(MED) == 0) {
        finish_dismiss();
        return;
    }
    closing_ = true;
    play_property(&height_anim_, maximumHeight(), 0, MED, curve_exit(), apply_height());
    play_property(&opacity_anim_, effect_->opacity(), 0.0, MED, curve_exit(), apply_opacity());
}

ApplyValue FaultBanner::apply_height()
{
    return [this](const QVariant& value) { setMaximumHeight(value.toInt()); };
}

ApplyValue FaultBanner::apply_opacity()
{
    return [this](const QVariant& value) { set_opacity(effect_, value); };
}

// Common end of the animated and the immediate close. The maximum height returns to 0 so that the
// next opening starts collapsed.
void FaultBanner::finish_dismiss()
{
    closing_ = false;
    shown_ = false;
    hide();
    setMaximumHeight(0);
}

void FaultBanner::restyle()
{
    setStyleSheet(QStringLiteral("QFrame#banner { background: %1; border: none; border-radius: 0; }")
                      .arg(tokens().banner_bg.name()));
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 13px;")
                              .arg(tokens().banner_fg.name()));
    close_btn_->restyle();
}

// ---- Toast -------------------------------------------------------------------

Toast::Toast(QWidget* parent)
    : QFrame(parent),
      label_(new QLabel(this)),
      effect_(transparent_effect(this)),
      fade_(effect_, "opacity", this)
{
    setObjectName(QStringLiteral("feedbackToast"));
    label_->setObjectName(QStringLiteral("feedbackToastLabel"));
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(chrome_font(12));
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(label_);

    fade_.setDuration(MED);
    // Also fires after the fade-in, when open_ is true and the toast must stay.
    connect(&fade_, &QPropertyAnimation::finished, this, [this] {
        if (!open_)
            hide();
    });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Toast::dismiss);
    hide();
}

QString Toast::text() const { return label_->text(); }

// Replaces the text, style and countdown of whatever toast is up. An open one stays at full
// opacity without a second fade; one that is closed or fading out fades in from 0.
void Toast::present(const QString& text, bool compact)
{
    compact_ = compact;
    setAttribute(Qt::WA_TransparentForMouseEvents, compact);
    fade_.stop();
    // Margins, font and text all enter the size hint, so restyle() and setText() must come before
    // place().
    restyle();
    label_->setText(text);
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a new message gets its full time.
    timer_.start(compact ? COMPACT_MS : NORMAL_MS);

    if (open_) {
        effect_->setOpacity(1.0);
        move(home_);
        return;
    }
    open_ = true;
    move(home_);
    play_property(&fade_, 0.0, 1.0, MED, curve_enter(),
                  [this](const QVariant& value) { set_opacity(effect_, value); });
}

// Measures the text on one line, caps the width at the parent's less 24 px (but not below 80),
// then takes the height for that width. In an 800 by 600 parent, a 300 by 40 toast goes to x =
// (800 - 300) / 2 = 250 and y = 600 - 40 - 12 = 548. The toast does not watch its parent, so a
// resize of the parent needs a new call.
void Toast::place()
{
    QWidget* host = parentWidget();
    if (!host)
        return;
    // Lifts the fixed width left by the previous call, which would otherwise clamp the new
    // measurement.
    setMinimumWidth(0);
    setMaximumWidth(QWIDGETSIZE_MAX);
    // The natural size holds the text on one line: a wrapping label would
    // offer a narrow guess and break even short messages.
    label_->setWordWrap(false);
    adjustSize();
    const int width = std::min(sizeHint().width(), std::max(80, host->width() - 24));
    // A normal toast wraps when the cap makes it narrower than its text; a compact one stays on
    // one line.
    label_->setWordWrap(!compact_);
    setFixedWidth(width);
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    resize(width, height);
    home_ = QPoint(std::max(12, (host->width() - width) / 2), std::max(12, host->height() - height - 12));
    if (open_)
        move(home_);
}

// Reached from the timer or by a direct call. Clearing open_ first lets the finished handler hide
// the toast, and makes a second call during the fade do nothing.
void Toast::dismiss()
{
    if (!open_)
        return;
    open_ = false;
    timer_.stop();
    play_property(&fade_, effect_->opacity(), 0.0, MED, curve_exit(), [this](const QVariant&) {
        effect_->setOpacity(0.0);
        hide();
    });
}

void Toast::mousePressEvent(QMouseEvent* event)
{
    // A normal toast covers what lies beneath it; compact ones never get here.
    event->accept();
}

void Toast::restyle()
{
    if (compact_)
        layout()->setContentsMargins(10, 5, 10, 5);
    else
        layout()->setContentsMargins(12, 8, 12, 8);
    label_->setWordWrap(!compact_);
    setStyleSheet(QStringLiteral("QFrame#feedbackToast { background: %1; border: 1px solid %2; "
                                 "border-radius: %3px; }"
                                 "QLabel#feedbackToastLabel { color: %4; background: transparent; "
                                 "font-family: %5; font-size: 12px; border: none; border-radius: 0; "
                                 "margin: 0; padding: 0; }")
                      .arg(tokens().toast_bg.name(), tokens().line.name(), QString::number(compact_ ? 6 : 8),
                           tokens().toast_fg.name(), chrome_css_family()));
}

// ---- Scrim -------------------------------------------------------------------

Scrim::Scrim(QWidget* parent, bool dimmed)
    : QWidget(parent), dimmed_(dimmed), effect_(transparent_effect(this)), anim_(effect_, "opacity", this)
{
    anim_.setDuration(MED);
    connect(&anim_, &QPropertyAnimation::finished, this, [this] {
        if (!hide_pending_)
            return;
        hide_pending_ = false;
        hide();
    });
    hide();
}

qreal Scrim::opacity() const { return effect_->opacity(); }

// Starts from the current opacity, so a scrim caught while fading out turns round smoothly.
// Clearing hide_pending_ before the animation starts keeps its end from hiding the scrim. The
// geometry is left to the caller.
void Scrim::show_amount(qreal amount)
{
    show();
    raise();
    hide_pending_ = false;
    play_property(&anim_, effect_->opacity(), amount, MED, QEasingCurve(QEasingCurve::Linear),
                  [this](const QVariant& value) { set_opacity(effect_, value); });
}

// The scrim stays visible during the fade, so presses are still caught and still run the click
// callback until it hides.
void Scrim::hide_amount()
{
    anim_.stop();
    if (dur(MED) == 0) {
        hide_pending_ = false;
        effect_->setOpacity(0.0);
        hide();
        return;
    }
    hide_pending_ = true;
    play_property(&anim_, effect_->opacity(), 0.0, MED, QEasingCurve(QEasingCurve::Linear),
                  [this](const QVariant& value) { set_opacity(effect_, value); });
}

void Scrim::paintEvent(QPaintEvent*)
{
    if (!dimmed_)
        return;
    // Fills with solid black; the opacity effect makes it a dimming, so an amount of 0.4 covers
    // what lies beneath with 40 % black.
    QPainter(this).fillRect(rect(), Qt::black);
}

void Scrim::mousePressEvent(QMouseEvent* event)
{
    // Accepting stops the press from passing on to the parent widget, even when no callback is
    // set.
    event->accept();
    if (click_)
        click_();
}

}  // namespace nv
