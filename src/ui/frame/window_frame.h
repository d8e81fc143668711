#pragma once
// The frame of the program's frameless top-level windows: the self-drawn
// 40 px title bar with its caption buttons, the hit test that tells caption,
// border and client area apart, and the window mixin that lets the window
// system move and resize the window by them. On Windows the window answers
// the native frame messages itself; elsewhere the title bar moves the window
// and a band along the edges resizes it. GUI thread only.

#include "ui/frame/window_drag.h"

#include <QAbstractButton>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <array>
#include <utility>

namespace nv {

class ElideLabel;
class WindowTitleBar;
class Workspace;

inline constexpr int TITLE_HEIGHT = 40;  // title bar and caption button height, px
inline constexpr int BUTTON_WIDTH = 46;  // caption button width, px
inline constexpr int RESIZE_MARGIN = 6;  // resize band along each edge, logical px

// What lies under a point of a window, numbered as the Windows HT codes.
enum class Hit : int {
    client = 1,
    caption = 2,
    left = 10,
    right = 11,
    top = 12,
    top_left = 13,
    top_right = 14,
    bottom = 15,
    bottom_left = 16,
    bottom_right = 17,
};

// What a frameless top-level window offers to carry the self-drawn title
// bar, beside Qt's window operations.
class TitleBarHost {
public:
    virtual WindowTitleBar* title_bar() const = 0;
    // The interface language, "zh" or "en"; empty when the window has none
    // of its own and takes that of win().
    virtual QString lang() const { return {}; }
    // The window whose language counts when this one has none.
    virtual const TitleBarHost* win() const { return nullptr; }
    // The workspace whose preferences give the wordmark's theme.
    virtual const Workspace* ws() const { return nullptr; }

protected:
    ~TitleBarHost() = default;
};

// The caption language of a window: its own, else its win()'s, else "zh".
QString caption_lang(const QWidget* window);

// On Windows gives the frameless window the native resizing border and
// caption behaviour; elsewhere nothing.
void apply_window_frame(QWidget* window);

// What lies under a point in the window's logical coordinates.
Hit frame_hit_test(const QWidget* window, int x, int y);

// The window edges that a hit resizes; none for caption and client.
Qt::Edges resize_edges(Hit hit);

// A point in a window's physical pixels in its logical coordinates, each axis
// scaled by logical over physical size and rounded to the nearest.
QPoint logical_point(QPoint physical, QSize physical_size, QSize logical_size);

// Handles a native frame message of a FramedWindow; false when Qt should.
bool frame_native_event(QWidget* window, const QByteArray& type, void* message, qintptr* result);

// Resizes a frameless window from the band along its edges where the platform
// draws no frame: shows the resize cursor over the band and on a left press
// hands the resize to the window system, or follows the pointer when it
// cannot. It watches the whole application, because child widgets cover the
// window's edges.
class FrameResizer : public QObject {
public:
    explicit FrameResizer(QWidget* window);
    ~FrameResizer() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool press(QPoint at, QPoint global);
    void follow(QPoint global);
    void show_cursor(Qt::Edges edges);

    QWidget* window_;
    Qt::Edges dragging_;    // the edges of a manual resize under way
    QPoint press_at_;       // its global press point
    QRect start_geometry_;  // and the window's geometry at the press
    bool cursor_shown_ = false;
};

// Mixin of a frameless top-level window: native frame messages on Windows,
// the edge band resizer elsewhere.
template <class Base>
class FramedWindow : public Base {
public:
    template <class... Args>
    explicit FramedWindow(Args&&... args) : Base(std::forward<Args>(args)...), resizer_(this)
    {
    }

protected:
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override
    {
        return frame_native_event(this, type, message, result) || Base::nativeEvent(type, message, result);
    }

private:
    FrameResizer resizer_;
};

// A caption button: minimise, maximise (restore while maximised) or close.
class WindowButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Action { minimize, maximize, close };

    WindowButton(Action action, QWidget* host, QWidget* parent);
    Action action() const { return action_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paint_glyph(QPainter& painter, bool active) const;

    Action action_;
    QWidget* host_;
};

// The 40 px title bar: the product mark (portrait and wordmark) or an icon,
// the elided window title and the three caption buttons.
class WindowTitleBar : public WindowDrag<QWidget> {
    Q_OBJECT

public:
    // `icon` "norvane" is the product mark; any other name an icon tinted with
    // the accent.
    explicit WindowTitleBar(QWidget* window, const QString& icon = QStringLiteral("norvane"));

    // Re-reads the tokens, the language and the host's state.
    void restyle();
    // Restores a maximised host, else maximises it.
    void toggle_maximized();
    // Whether a point in the window's coordinates lies in the bar's draggable
    // part: inside the bar and left of the minimise button.
    bool drag_point(const QWidget* window, QPoint point) const;

    ElideLabel* title() const { return title_; }
    WindowButton* minimize() const { return minimize_; }
    WindowButton* maximize() const { return maximize_; }
    WindowButton* close_button() const { return close_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    using Pieces = std::array<QPixmap, 2>;

    bool product_mark() const { return icon_ == u"norvane"; }
    QString wordmark_theme() const;
    const Pieces& wordmark_pieces(const QString& theme, qreal dpr);
    void show_title(const QString& text);
    void follow_host_state();

    QWidget* host_;
    QString icon_;
    QPixmap portrait_;
    QHash<std::pair<QString, qreal>, Pieces> pieces_;
    ElideLabel* title_;
    WindowButton* minimize_;
    WindowButton* maximize_;
    WindowButton* close_;
    bool watching_screen_ = false;
};

}  // namespace nv
