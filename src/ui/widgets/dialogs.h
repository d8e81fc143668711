#pragma once
// Rounded translucent dialogs and the scrim protocol between a modal dialog
// and the window it dims.

#include <QDialog>
#include <QPropertyAnimation>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace nv {

class ChromeButton;

// A window that dims itself while a modal dialog of it is open. It keeps no
// count: each show_scrim dims and each hide_scrim undims.
class ScrimHost {
public:
    virtual void show_scrim() = 0;
    virtual void hide_scrim() = 0;

protected:
    ~ScrimHost() = default;
};

// The nearest host among the parents of `widget` (the widget itself not
// included), or null.
ScrimHost* find_scrim_host(const QWidget* widget);

// The topmost child of a translucent window: after everything else has
// painted, it clears what lies outside the rounded corners.
class DialogClip : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal RADIUS = 8;

    explicit DialogClip(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Clears what lies outside a rounded rectangle of `radius` over `rect`.
void clear_outside_corners(QPainter& painter, const QRect& rect, qreal radius);

// A translucent dialog whose corners are cleared outside a radius of 8 px.
// Subclasses choose their own window flags, modality and size.
class RoundedDialog : public QDialog {
    Q_OBJECT
public:
    explicit RoundedDialog(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void cover();

    DialogClip* clip_;
};

// A rounded modal dialog that dims its scrim host. Its first show dims the
// host and fades in; its first done undims, fades out and then finishes with
// that code, and a further done while it fades finishes at once with its own.
// A show after it finished opens it afresh; a show after a bare hide (a
// restore after minimising) neither dims again nor fades.
class FadingDialog : public RoundedDialog {
    Q_OBJECT
public:
    explicit FadingDialog(QWidget* parent = nullptr);

    void done(int code) override;
    bool opened() const { return opened_; }
    bool closing() const { return closing_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Forgets the last opening: the next show dims and fades in again.
    void forget_opening();
    // Stops a closing fade that is still running: the dialog stays open,
    // fully shown, and dims its host again.
    void cancel_closing();

private:
    void finish(int code);

    QPropertyAnimation fade_;
    bool opened_ = false;
    bool closing_ = false;
    bool finished_ = false;
    int code_ = Rejected;
};

// The standard application-modal question: a title, a body the caller fills,
// and cancel and ok at the bottom right. It dims its scrim host while open
// and fades in and out.
class AppDialog : public FadingDialog {
    Q_OBJECT
public:
    explicit AppDialog(QWidget* parent);

    QLabel* title_label() const { return title_label_; }
    QVBoxLayout* body() const { return body_; }
    QWidget* body_host() const { return body_host_; }
    QHBoxLayout* buttons() const { return buttons_; }
    ChromeButton* cancel_btn() const { return cancel_btn_; }
    ChromeButton* ok_btn() const { return ok_btn_; }

    // A destructive confirmation: the ok button in the "danger" role.
    void set_danger(bool danger);
    // Re-applies the theme colours.
    void polish();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_label_;
    QWidget* body_host_;
    QVBoxLayout* body_;
    QHBoxLayout* buttons_;
    ChromeButton* cancel_btn_;
    ChromeButton* ok_btn_;
};

}  // namespace nv
