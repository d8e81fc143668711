#pragma once
// The session page: a frameless, application-modal page 560 px wide that
// holds one mounted form between a header bar (its title, and a handle that
// moves the page) and a footer bar (delete, cancel and save). Its height
// follows the form's content within the screen, and the top and bottom edges
// drag it. While open it dims its host and it fades in and out. GUI thread
// only.

#include "ui/forms/session_page.h"
#include "ui/frame/window_drag.h"
#include "ui/widgets/dialogs.h"

#include <QPropertyAnimation>
#include <QString>
#include <QWidget>

class QScrollArea;

namespace nv {

class ChromeButton;
class SessionDialog;

// The page's title bar; a left-button drag moves the page.
class SessionHeader : public WindowDrag<QWidget> {
    Q_OBJECT

public:
    explicit SessionHeader(QWidget* parent = nullptr);

    void set_title(const QString& text);
    const QString& title() const { return _title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
};

// The bar of delete, cancel and save; it draws the focus ring of its
// buttons.
class SessionFooter : public QWidget {
    Q_OBJECT

public:
    explicit SessionFooter(QWidget* parent = nullptr);

    // Fixes each button's width to its text.
    void fit_buttons();

    ChromeButton* const delete_btn;
    ChromeButton* const cancel_btn;
    ChromeButton* const ok_btn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// Stands in for a title label: its text goes to the header and the window
// title.
class PageTitle {
public:
    explicit PageTitle(SessionDialog& page) : _page(page) {}

    void setText(const QString& text);
    const QString& text() const { return _text; }

private:
    SessionDialog& _page;
    QString _text;
};

// The page's 1 px rounded border, drawn over everything.
class PageEdge : public QWidget {
    Q_OBJECT

public:
    explicit PageEdge(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

enum class PageSide { Top, Bottom };

// A 6 px band along the top or bottom edge that drags that edge. Each move
// works from the values of the press, so the result depends only on the
// pointer's distance from where the drag began.
class HeightGrip : public QWidget {
    Q_OBJECT

public:
    HeightGrip(PageSide edge, SessionDialog& page);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const PageSide _edge;
    SessionDialog& _page;
    bool _pressed = false;
    qreal _press_y = 0;
    int _start_top = 0;
    int _start_height = 0;
};

class SessionDialog : public FadingDialog, public FormPage {
    Q_OBJECT

public:
    explicit SessionDialog(QWidget* parent = nullptr);

    void set_title(const QString& text) { title_label.setText(text); }
    // Makes the form the scrolling body; the form may be a MountedForm.
    void mount(QWidget* form);
    QWidget* form() const { return _form; }
    // Chains the form's controls, then delete, cancel and save, in tab order.
    void order_focus();
    // Restyles and refits the footer buttons and the form's fields.
    void refresh_chrome();
    // Takes the active theme's colours.
    void polish();
    // Lays the form out again and refits the height.
    void _fit();
    void refit() override;
    QWidget* header() const override { return _header; }
    void apply_vertical_edge(PageSide edge, int delta, int start_top, int start_height);
    // Opens the page over its parent without a nested event loop.
    void present();

    SessionHeader* const _header;
    PageTitle title_label;
    QScrollArea* const scroll;
    SessionFooter* const footer;
    ChromeButton* const delete_btn;
    ChromeButton* const cancel_btn;
    ChromeButton* const ok_btn;

    bool _choose_height = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MountedForm* _mounted() const;
    void _sync_columns();
    int _screen_cap() const;
    void _raise_edge();

    QWidget* _form = nullptr;
    PageEdge* _edge;
    HeightGrip* _top_grip;
    HeightGrip* _bottom_grip;
};

}  // namespace nv
