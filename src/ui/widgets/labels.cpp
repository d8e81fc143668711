/*
 * Shows text cut to the width at hand, a small coloured circle, and a title with a hint and an
 * optional button. The eliding label keeps the full text apart from what it displays, so each new
 * text and each resize cuts afresh from the full one. The circle and the block take colours from
 * the theme when built; the block picks up a later theme through restyle().
 */
#include "ui/widgets/labels.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QPainter>
#include <QVBoxLayout>

namespace nv {

// ---- ElideLabel --------------------------------------------------------------

ElideLabel::ElideLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setMinimumWidth(0);
}

void ElideLabel::set_full(const QString& text)
{
    full_ = text;
    setToolTip(plain_tooltip(text));
    elide();
}

// A zero width lets a layout shrink the label below its text, which QLabel's own hint would
// resist; the height stays QLabel's.
QSize ElideLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElideLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

// Starts from full_, not from the displayed text, so that widening the label brings back what an
// earlier cut removed.
void ElideLabel::elide()
{
    // Before its first layout a label is too narrow to elide sensibly.
    if (width() < 4) {
        setText(full_);
        return;
    }
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
}

// ---- Dot ---------------------------------------------------------------------

Dot::Dot(QWidget* parent) : QWidget(parent), color_(tokens().faint) { setFixedSize(8, 8); }

// The theme's default colour is read once, at construction, so a dot follows a theme change only
// through a new call here.
void Dot::set_color(const QString& color)
{
    color_ = QColor(color);
    update();
}

void Dot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
}

// ---- EmptyState --------------------------------------------------------------

EmptyState::EmptyState(const QString& /*icon_name*/, bool with_button, bool centered, QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), hint_(new QLabel(this))
{
    const Qt::Alignment align = centered ? Qt::AlignHCenter : Qt::AlignLeft;
    const auto setup = [align](QLabel* label, const char* name, QFont font) {
        label->setObjectName(QString::fromLatin1(name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(font);
        label->setAlignment(align | Qt::AlignVCenter);
    };
    setup(title_, "emptyTitle", chrome_font(14, QFont::DemiBold));
    setup(hint_, "emptyHint", chrome_font(12));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    layout->addWidget(title_);
    layout->addWidget(hint_);
    if (with_button) {
        button_ = new ChromeButton(QStringLiteral("normal"), this);
        layout->addWidget(button_, 0, align);
    }
    // With Maximum the size hint is the upper limit of the height, so spare room in the parent
    // does not stretch the block.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setAutoFillBackground(false);
    // Comes last because restyle() touches both labels and, if there is one, the button.
    restyle();
}

void EmptyState::restyle()
{
    title_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-size: 14px; font-weight: 600;")
            .arg(tokens().fg.name()));
    hint_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-size: 12px;").arg(tokens().muted.name()));
    if (button_)
        button_->restyle();
}

}  // namespace nv
