/*
 * Gives form pages their shared helpers: finding the page a widget sits in and asking it to refit,
 * measuring buttons, and drawing colour dots for icons and menu rows. A nested widget calls
 * _notify_page, which climbs the parents to the page and calls its refit unless a fit is already
 * running. The setters of the dot and the row return whether anything changed, so a caller can
 * skip further work.
 */
#include "ui/forms/session_page.h"

#include "ui/appearance/fonts.h"
#include "ui/forms/form_style.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace nv {

int button_width(const QAbstractButton& button)
{
    const QString text = button.text();
    if (text.isEmpty())
        return 32;
    // A text 40 px wide gives 64; one 5 px wide would give 29 and is raised to 32.
    return std::max(32, button.fontMetrics().horizontalAdvance(text) + 24);
}

FormPage* _page_of(const QWidget* widget)
{
    // The search starts at the parent, so a page does not find itself. A page whose header() is
    // null is passed over and the climb goes on to an outer one.
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        auto* page = dynamic_cast<FormPage*>(up);
        if (page && page->header())
            return page;
    }
    return nullptr;
}

void _notify_page(const QWidget* widget)
{
    FormPage* page = _page_of(widget);
    if (page && !page->_fitting)
        page->refit();
}

QIcon _swatch_icon(const QString& color, qreal dpr)
{
    // The pixmap is sized in device pixels, 24 a side at a ratio of 1.5, while the painter keeps
    // working in 16 by 16 logical units.
    const int side = int(std::lround(16 * dpr));
    QPixmap pixmap(side, side);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(color));
    painter.drawEllipse(QRectF(1, 1, 14, 14));
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// ---- StatusDot -----------------------------------------------------------------

StatusDot::StatusDot(const QString& color, QWidget* parent) : QWidget(parent), _color(color)
{
    setFixedSize(16, 16);
}

bool StatusDot::set_color(const QString& color)
{
    if (color == _color)
        return false;
    _color = color;
    // An empty colour hides the dot, and the row's layout then gives its space to the label.
    setVisible(!_color.isEmpty());
    update();
    return true;
}

void StatusDot::paintEvent(QPaintEvent*)
{
    if (_color.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(_color));
    painter.drawEllipse(QRectF(3, 3, 10, 10));
}

// ---- StatusMenuRow -------------------------------------------------------------

StatusMenuRow::StatusMenuRow(const QString& text, const QString& color, std::function<void()> on_click,
                             const QVariant& item_data, QWidget* parent)
    : QWidget(parent),
      data(item_data),
      _label(new QLabel(this)),
      _dot(new StatusDot(color, this)),
      _on_click(std::move(on_click))
{
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    // Port descriptions come from the device: never read them as markup.
    _label->setTextFormat(Qt::PlainText);
    _label->setFont(chrome_font(form_style::CONTROL_PX));
    _label->setText(text);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(_label, 1);
    layout->addWidget(_dot);
}

bool StatusMenuRow::set_text(const QString& text)
{
    if (text == _label->text())
        return false;
    _label->setText(text);
    return true;
}

bool StatusMenuRow::set_color(const QString& color) { return _dot->set_color(color); }

QString StatusMenuRow::text() const { return _label->text(); }

void StatusMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && _on_click)
        _on_click();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace nv
