#pragma once
// The self-drawn push button and check box of every window and dialog,
// painted in the active theme's colours instead of the platform style's.
// GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QString>

class QVariantAnimation;

namespace nv {

// A push button whose role picks its colours: "normal" (default), "primary",
// "danger", "danger_text", "banner" or "subtle". It keeps its current fill
// and border between paints and moves them to the colours its state calls
// for with one reused animation each.
class ChromeButton : public QPushButton {
    Q_OBJECT

public:
    explicit ChromeButton(const QString& role = QStringLiteral("normal"), QWidget* parent = nullptr);

    void set_role(const QString& role);
    const QString& role() const { return _role; }
    // The caption; in icon mode it is the tooltip instead of the shown text.
    void set_label(const QString& text);
    const QString& label() const { return _label; }
    void set_icon_name(const QString& name);
    const QString& icon_name() const { return _icon_name; }
    // A 32 x 32 icon-only button with the label as tooltip.
    void set_icon_mode(bool enabled);
    // Icon at the left, caption right-aligned (equal-width buttons).
    void set_split(bool enabled = true);
    // The surrounding widget draws the focus ring; the border stays 1 px.
    void set_external_ring(bool enabled);
    // Transparent icon-only look, filled only under the pointer.
    void set_quiet(bool enabled = true);
    // Takes the colours and font of the active theme at once.
    void restyle();
    // Flashes the fill through the pressed accent and back.
    void pulse();

    // The colours painted now.
    QColor fill_color() const { return _fill; }
    QColor border_color() const { return _border; }
    // The colour of the caption and icon in the present state.
    QColor ink_color() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _target_fill() const;
    QColor _target_border() const;
    void _move_fill(const QEasingCurve& curve);
    void _move_border(const QColor& to, const QEasingCurve& curve);
    void _settle();
    void _paint_frame(QPainter& painter) const;
    void _paint_icon(QPainter& painter, int x, int y) const;
    bool _is(const char* role) const { return _role == QLatin1String(role); }

    QString _role;
    bool _hovered = false;
    bool _pressed = false;
    QString _icon_name;
    QString _label;
    bool _icon_mode = false;
    bool _split = false;
    bool _external_ring = false;
    bool _quiet = false;
    QColor _fill;
    QColor _border;
    QVariantAnimation* _fill_animation;
    QVariantAnimation* _border_animation;
};

// A check box drawn as a rounded box with a check mark, caption beside it.
class CheckBox : public QAbstractButton {
    Q_OBJECT

public:
    explicit CheckBox(QWidget* parent = nullptr);

    void set_label(const QString& text);
    // Box at the left, caption right-aligned.
    void set_split(bool enabled = true);
    // Left inset, box side, box radius and gap before the caption, in px.
    void set_metrics(qreal inset, qreal side, qreal radius, qreal gap);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool _hovered = false;
    qreal _inset = 4.0;
    qreal _side = 14.0;
    qreal _radius = 3.0;
    qreal _outline_radius = 2.5;
    qreal _gap = 4.0;
    bool _split = false;
};

}  // namespace nv
