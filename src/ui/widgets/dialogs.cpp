/*
 * These dialogs build on one another by inheritance: a base that erases its own corners, a layer
 * that fades and dims the host window, and a ready-made question with title, body and buttons.
 * Accepting and rejecting both end in the overridden done(), which starts the closing fade, and
 * finish() then hands the code to QDialog. The flags opened_, closing_ and finished_ carry this
 * state between showEvent(), done() and the animation's finished signal. Subclasses that override
 * showEvent() must call the base version, or the clip, dimming and fade are skipped.
 */
#include "ui/widgets/dialogs.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace nv {

ScrimHost* find_scrim_host(const QWidget* widget)
{
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        // ScrimHost is not a QWidget, so this cast goes across to the other base of a window that
        // inherits both.
        if (auto* host = dynamic_cast<ScrimHost*>(w))
            return host;
    }
    return nullptr;
}

void clear_outside_corners(QPainter& painter, const QRect& rect, qreal radius)
{
    QPainterPath outside;
    // One pixel larger than rect, so the outer edge falls outside and only the round edge is
    // antialiased.
    outside.addRect(QRectF(rect.adjusted(-1, -1, 1, 1)));
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect), radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Erases by the source's alpha, so the fill must be opaque but its colour does not matter.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(outside.subtracted(inside), Qt::black);
    painter.restore();
}

// ---- DialogClip --------------------------------------------------------------

DialogClip::DialogClip(QWidget* parent) : QWidget(parent)
{
    // The clip spans the whole dialog, so without this it would take the clicks meant for the
    // buttons below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

void DialogClip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    clear_outside_corners(painter, rect(), RADIUS);
}

// ---- RoundedDialog -----------------------------------------------------------

RoundedDialog::RoundedDialog(QWidget* parent) : QDialog(parent), clip_(new DialogClip(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundedDialog::cover()
{
    clip_->setGeometry(rect());
    // The clip is created first, in the base constructor, so children added later stack above it
    // until it is raised.
    clip_->raise();
}

void RoundedDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    cover();
}

void RoundedDialog::showEvent(QShowEvent* event)
{
    cover();
    QDialog::showEvent(event);
}

// ---- FadingDialog -------------------------------------------------------------

FadingDialog::FadingDialog(QWidget* parent) : RoundedDialog(parent), fade_(this, "windowOpacity", this)
{
    fade_.setDuration(MED);
    // The signal also arrives at the end of the opening fade; closing_ tells the two apart.
    connect(&fade_, &QPropertyAnimation::finished, this, [this] {
        if (closing_ && !finished_)
            finish(code_);
    });
}

void FadingDialog::showEvent(QShowEvent* event)
{
    RoundedDialog::showEvent(event);
    // A finished dialog still has opened_ and closing_ set, so they are reset before the check
    // below or a reused dialog would never dim or fade in again.
    if (finished_)
        forget_opening();
    if (opened_)
        return;  // a restore after minimising: no second dimming, no fade
    opened_ = true;
    if (ScrimHost* host = find_scrim_host(this))
        host->show_scrim();
    play_property(&fade_, 0.0, 1.0, MED, curve_enter(),
                  [this](const QVariant& value) { setWindowOpacity(value.toReal()); });
}

void FadingDialog::forget_opening()
{
    opened_ = false;
    closing_ = false;
    finished_ = false;
}

void FadingDialog::cancel_closing()
{
    // Works only between the first done() and finish(); afterwards QDialog has already been told
    // the result.
    if (!closing_ || finished_)
        return;
    fade_.stop();
    closing_ = false;
    setWindowOpacity(1.0);
    if (ScrimHost* host = find_scrim_host(this))
        host->show_scrim();
}

void FadingDialog::done(int code)
{
    if (finished_)
        return;
    // The first call records its code and undims at once, while the dialog is still fading. With
    // done(0) followed by done(1) during the fade, the second call skips this block and finishes
    // with 1. When dur(MED) is 0 there is no fade, and the first call finishes directly.
    if (!closing_) {
        closing_ = true;
        code_ = code;
        if (ScrimHost* host = find_scrim_host(this))
            host->hide_scrim();
        if (dur(MED) > 0) {
            // Starts from the current opacity, so closing halfway through the opening fade does
            // not flash to full first.
            play_property(&fade_, windowOpacity(), 0.0, MED, curve_exit(),
                          [this](const QVariant& value) { setWindowOpacity(value.toReal()); });
            return;
        }
    }
    finish(code);
}

void FadingDialog::finish(int code)
{
    // Set before the stop, so a finished signal from the animation cannot enter finish() again.
    finished_ = true;
    fade_.stop();
    QDialog::done(code);
}

// ---- AppDialog ---------------------------------------------------------------

AppDialog::AppDialog(QWidget* parent)
    : FadingDialog(parent),
      title_label_(new QLabel(this)),
      body_host_(new QWidget(this)),
      body_(new QVBoxLayout(body_host_)),
      buttons_(new QHBoxLayout),
      cancel_btn_(new ChromeButton(QStringLiteral("normal"), this)),
      ok_btn_(new ChromeButton(QStringLiteral("primary"), this))
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_StyledBackground);

    title_label_->setTextFormat(Qt::PlainText);
    title_label_->setFont(chrome_font(15, QFont::DemiBold));
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(12);

    buttons_->setSpacing(8);
    buttons_->addStretch(1);
    buttons_->addWidget(cancel_btn_);
    buttons_->addWidget(ok_btn_);
    ok_btn_->setDefault(true);
    connect(cancel_btn_, &ChromeButton::clicked, this, &AppDialog::reject);
    connect(ok_btn_, &ChromeButton::clicked, this, &AppDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(title_label_);
    layout->addWidget(body_host_);
    // buttons_ was made without a parent; adding it here gives it to the dialog's layout.
    layout->addLayout(buttons_);
}

void AppDialog::set_danger(bool danger)
{
    ok_btn_->set_role(danger ? QStringLiteral("danger") : QStringLiteral("primary"));
}

void AppDialog::polish()
{
    // Colour names are written into the style sheet as text, so a theme change shows only after
    // another call.
    setStyleSheet(QStringLiteral("QDialog { background: %1; color: %2; border: none; "
                                 "border-radius: 8px; }")
                      .arg(tokens().raised.name(), tokens().fg.name()));
    title_label_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-size: 15px; font-weight: 600;")
            .arg(tokens().fg.name()));
    cancel_btn_->restyle();
    ok_btn_->restyle();
    update();
}

void AppDialog::showEvent(QShowEvent* event)
{
    polish();
    FadingDialog::showEvent(event);
}

void AppDialog::paintEvent(QPaintEvent* event)
{
    RoundedDialog::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens().line, 1));
    painter.setBrush(tokens().raised);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps it on whole pixels: at
    // width 300 the path runs from 0.5 to 299.5 and the line covers 0 to 1 and 299 to 300.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DialogClip::RADIUS,
                            DialogClip::RADIUS);
}

}  // namespace nv
