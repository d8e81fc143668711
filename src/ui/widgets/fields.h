#pragma once
// Frames around one-line inputs and the overlay scroll area of lists.

#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>

class QScrollBar;

namespace nv {

// A frameless vertical scroll area whose own bar lies over the right edge of
// the content and shows only while the pointer is over the area (or the bar
// is dragged) and the content overflows. The built-in bar, switched off,
// still holds the scroll position; the overlay bar mirrors it.
class OverlayScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit OverlayScrollArea(QWidget* parent = nullptr, int edge_inset = 0);

    QScrollBar* bar() const { return bar_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void copy_range();
    void update_visibility();
    void place_bar();

    bool hovered_ = false;
    int edge_inset_ = 0;
    QScrollBar* bar_ = nullptr;
};

// A 32 px holder that paints the frame of the input it wraps: a 2 px focus
// border while the input has the focus and is enabled, else a plain frame.
class FieldShell : public QWidget {
    Q_OBJECT
public:
    explicit FieldShell(QWidget* inner, QWidget* parent = nullptr);

    QWidget* inner() const { return inner_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* inner_;
};

// A 2 px margin around an input that draws a ring while the input has the
// focus or an alert is on. A press gives the input a pressed fill until the
// release.
class FocusFrame : public QWidget {
    Q_OBJECT
public:
    explicit FocusFrame(QWidget* inner, bool tight = true, QWidget* parent = nullptr);

    QWidget* inner() const { return inner_; }
    bool alert() const { return alert_; }
    QColor border() const { return border_; }

    void set_alert(bool active);
    // Re-reads the theme: the ring and, once a press gave the input its own
    // fill, that fill too.
    void restyle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Look { none, pressed, released };

    QColor target_border(bool focus_in) const;
    void apply_look(Look look);

    QWidget* inner_;
    bool alert_ = false;
    Look look_ = Look::none;
    QColor border_;
    QVariantAnimation border_anim_;
};

}  // namespace nv
