#pragma once
// Notices that replace message boxes: the persistent fault banner above the
// reader, the transient toast over it and the scrim that dims a window
// behind a modal dialog.

#include "ui/appearance/motion.h"

#include <QFrame>
#include <QPoint>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;

namespace nv {

class ChromeButton;

// A one-line error banner that slides open to 32 px and stays until closed.
class FaultBanner : public QFrame {
    Q_OBJECT
public:
    static constexpr int OPEN_HEIGHT = 32;

    explicit FaultBanner(QWidget* parent = nullptr);

    // Shows the message (also as tooltip); an open banner only changes text.
    void present(const QString& text);
    void dismiss();
    QString text() const { return text_; }
    // Replaces the message without any animation.
    void setText(const QString& text);
    bool is_shown() const { return shown_; }

    ChromeButton* close_btn() const { return close_btn_; }
    QLabel* label() const { return label_; }

    void restyle();

private:
    ApplyValue apply_height();
    ApplyValue apply_opacity();
    void finish_dismiss();

    QLabel* label_;
    ChromeButton* close_btn_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation height_anim_;
    QPropertyAnimation opacity_anim_;
    QString text_;
    bool shown_ = false;
    bool closing_ = false;
};

// A transient message at the bottom centre of its parent. A normal toast
// stays 4000 ms and takes clicks; a compact one stays 1200 ms and lets
// clicks through to what lies beneath.
class Toast : public QFrame {
    Q_OBJECT
public:
    static constexpr int NORMAL_MS = 4000;
    static constexpr int COMPACT_MS = 1200;

    explicit Toast(QWidget* parent = nullptr);

    void present(const QString& text, bool compact = false);
    void dismiss();
    // Recomputes the home position from the parent's size.
    void place();
    QString text() const;
    bool is_open() const { return open_; }
    bool compact() const { return compact_; }
    const QTimer& dismiss_timer() const { return timer_; }
    QLabel* label() const { return label_; }

    void restyle();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* label_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation fade_;
    QTimer timer_;
    QPoint home_;
    bool compact_ = false;
    bool open_ = false;
};

// An overlay over an area of its parent: dimmed, it fills with black seen
// through its opacity; otherwise it paints nothing and only catches presses.
class Scrim : public QWidget {
    Q_OBJECT
public:
    explicit Scrim(QWidget* parent = nullptr, bool dimmed = true);

    void set_click(std::function<void()> click) { click_ = std::move(click); }
    // Shows and raises the scrim and moves its opacity to the amount.
    void show_amount(qreal opacity);
    // Moves the opacity to 0 and hides the scrim at the end.
    void hide_amount();
    qreal opacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool dimmed_;
    QGraphicsOpacityEffect* effect_;
    QPropertyAnimation anim_;
    std::function<void()> click_;
    bool hide_pending_ = false;
};

}  // namespace nv
