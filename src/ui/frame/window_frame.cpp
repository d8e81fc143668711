/*
 * Stands in for a native window frame: finds what a point of the window belongs to, resizes by a
 * band along the edges and draws a title bar with caption buttons. frame_hit_test is the common
 * base; FrameResizer turns its result into a cursor on moves and into a resize on a press, while
 * the title bar decides which points count as caption. A resize is offered to the window system
 * first and otherwise follows the pointer. The title bar watches its host window through an event
 * filter and restyles itself when the host is shown, activated, changes state or moves to another
 * screen.
 */
#include "ui/frame/window_frame.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/outside_text.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace nv {

// ---- moving ------------------------------------------------------------------

bool system_move(QWidget* window)
{
    // A widget has no native window before it is first shown or otherwise made native. On false
    // the caller has to move the window itself, as WindowDrag does.
    QWindow* handle = window != nullptr ? window->windowHandle() : nullptr;
    return handle != nullptr && handle->startSystemMove();
}

// ---- hit test ----------------------------------------------------------------

namespace {

bool shows_horizontal_resize(const QWidget* widget)
{
    if (widget == nullptr)
        return false;
    // The cursor gives away a splitter handle without a test for its class. A widget with no
    // cursor of its own reports its parent's.
    const Qt::CursorShape shape = widget->cursor().shape();
    return shape == Qt::SizeHorCursor || shape == Qt::SplitHCursor;
}

}  // namespace

// Takes logical window coordinates. The first match wins: top and bottom bands with their corners,
// then the sides, then the title bar, so the band takes the outermost pixels of the bar. A
// maximized window has no band, and its topmost pixels belong to the caption.
Hit frame_hit_test(const QWidget* window, int x, int y)
{
    if (!window->isMaximized() && !window->isFullScreen()) {
        const bool left = x < RESIZE_MARGIN;
        const bool right = x >= window->width() - RESIZE_MARGIN;
        if (y < RESIZE_MARGIN)
            return left ? Hit::top_left : right ? Hit::top_right : Hit::top;
        if (y >= window->height() - RESIZE_MARGIN)
            return left ? Hit::bottom_left : right ? Hit::bottom_right : Hit::bottom;
        // A splitter handle at the window's edge keeps working.
        if ((left || right) && !shows_horizontal_resize(window->childAt(x, y)))
            return left ? Hit::left : Hit::right;
    }
    // A window that is no TitleBarHost, or whose bar is hidden, has no caption and counts as
    // client throughout.
    const auto* host = dynamic_cast<const TitleBarHost*>(window);
    const WindowTitleBar* bar = host != nullptr ? host->title_bar() : nullptr;
    if (bar != nullptr && bar->isVisible() && bar->drag_point(window, QPoint(x, y)))
        return Hit::caption;
    return Hit::client;
}

Qt::Edges resize_edges(Hit hit)
{
    switch (hit) {
    case Hit::left: return Qt::LeftEdge;
    case Hit::right: return Qt::RightEdge;
    case Hit::top: return Qt::TopEdge;
    case Hit::bottom: return Qt::BottomEdge;
    case Hit::top_left: return Qt::TopEdge | Qt::LeftEdge;
    case Hit::top_right: return Qt::TopEdge | Qt::RightEdge;
    case Hit::bottom_left: return Qt::BottomEdge | Qt::LeftEdge;
    case Hit::bottom_right: return Qt::BottomEdge | Qt::RightEdge;
    case Hit::client:
    case Hit::caption: break;
    }
    // The empty set tells callers that the point does not resize.
    return {};
}

QPoint logical_point(QPoint physical, QSize physical_size, QSize logical_size)
{
    // Each axis is scaled by the ratio of the two sizes. With 1920 device px for 1280 logical px,
    // 300 becomes 200, and 151 becomes 100.67 and so 101. In the default rounding mode an exact
    // half goes to the even neighbour. Neither side of physical_size may be zero.
    const auto scale = [](int value, int logical, int device) {
        return static_cast<int>(std::nearbyint(static_cast<double>(value) * logical / device));
    };
    return {scale(physical.x(), logical_size.width(), physical_size.width()),
            scale(physical.y(), logical_size.height(), physical_size.height())};
}

QString caption_lang(const QWidget* window)
{
    // The window's own language goes first, then that of its win(), then Chinese. The steps are
    // separate because either may be empty, and win() may be null.
    const auto* host = dynamic_cast<const TitleBarHost*>(window);
    if (host == nullptr)
        return QStringLiteral("zh");
    if (const QString own = host->lang(); !own.isEmpty())
        return own;
    if (host->win() != nullptr && !host->win()->lang().isEmpty())
        return host->win()->lang();
    return QStringLiteral("zh");
}

#ifndef Q_OS_WIN
// Other systems draw no frame of their own: the title bar and FrameResizer do
// its work.
void apply_window_frame(QWidget*) {}

// False leaves the event to Qt's normal handling.
bool frame_native_event(QWidget*, const QByteArray&, void*, qintptr*) { return false; }
#endif

// ---- resizing by the edge band -------------------------------------------------

namespace {

Qt::CursorShape edge_cursor(Qt::Edges edges)
{
    // Opposite corners lie on the same diagonal and share a cursor. An empty set would fall
    // through to the vertical cursor, so show_cursor deals with it before calling.
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    return edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Windows resize through their native frame.
bool native_frame() { return QGuiApplication::platformName() == u"windows"; }

}  // namespace

FrameResizer::FrameResizer(QWidget* window) : window_(window)
{
    // The filter sits on the application because the native window may not exist yet; eventFilter
    // picks out that window's events later.
    if (!native_frame())
        qApp->installEventFilter(this);
}

FrameResizer::~FrameResizer()
{
    // Removing a filter that was not installed does nothing. The override cursor holds for the
    // whole application and would outlast this object if it were not taken back.
    qApp->removeEventFilter(this);
    show_cursor({});
}

bool FrameResizer::eventFilter(QObject* watched, QEvent* event)
{
    // Every mouse event of the window passes its native window first, in the
    // window's logical coordinates, before any child widget sees it.
    if (watched != window_->windowHandle())
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // During a manual drag the moves are kept from the widgets below the pointer.
        if (dragging_) {
            follow(mouse->globalPosition().toPoint());
            return true;
        }
        // With a button held, a widget may be in the middle of its own drag, such as selecting
        // text, and crossing the band must not change the cursor.
        if (mouse->buttons() == Qt::NoButton) {
            const QPoint at = mouse->position().toPoint();
            show_cursor(resize_edges(frame_hit_test(window_, at.x(), at.y())));
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on the band is swallowed, so the child that covers the band does not react to it
        // as well. Other presses pass.
        return mouse->button() == Qt::LeftButton
               && press(mouse->position().toPoint(), mouse->globalPosition().toPoint());
    }
    case QEvent::MouseButtonRelease:
        // A resize run by the window system leaves dragging_ empty, so this branch ends manual
        // drags alone.
        if (!dragging_)
            return false;
        dragging_ = {};
        return true;
    case QEvent::Leave:
        // In a manual drag the pointer can run ahead of the window, for example at its minimum
        // size, and the resize cursor stays on.
        if (!dragging_)
            show_cursor({});
        return false;
    default: return false;
    }
}

bool FrameResizer::press(QPoint at, QPoint global)
{
    const Qt::Edges edges = resize_edges(frame_hit_test(window_, at.x(), at.y()));
    if (!edges)
        return false;
    // The native window is not null here, since eventFilter has just matched the event's receiver
    // against it. If the window system takes the resize, dragging_ stays empty and follow is not
    // used. Otherwise the press point is kept in global coordinates, because local ones shift when
    // the left or top edge moves.
    if (!window_->windowHandle()->startSystemResize(edges)) {
        dragging_ = edges;
        press_at_ = global;
        start_geometry_ = window_->geometry();
    }
    return true;
}

void FrameResizer::follow(QPoint global)
{
    // Each step starts from the geometry at the press, not from the previous step. Clamping
    // therefore does not add up, and the edge meets the pointer again once that is back within the
    // limits.
    const QPoint moved = global - press_at_;
    // A window without a minimum reports 0 by 0; one pixel keeps the rectangle from becoming
    // empty.
    const QSize least = window_->minimumSize().expandedTo(QSize(1, 1));
    const QSize most = window_->maximumSize();
    QRect g = start_geometry_;
    // Each moving edge stops where the window would leave its size limits.
    const auto span = [](int length, int low, int high) { return std::clamp(length, low, high); };
    // QRect::right() is the last column inside, hence the + 1. With x 100 and width 400 it is 499;
    // a move by 50 gives width 350 and left 150. With a minimum width of 380 the left edge stops
    // at 120 while the right one stays at 499.
    if (dragging_ & Qt::LeftEdge)
        g.setLeft(g.right() + 1 - span(g.width() - moved.x(), least.width(), most.width()));
    // setWidth keeps the left edge in place, so no correction is needed here.
    if (dragging_ & Qt::RightEdge)
        g.setWidth(span(g.width() + moved.x(), least.width(), most.width()));
    if (dragging_ & Qt::TopEdge)
        g.setTop(g.bottom() + 1 - span(g.height() - moved.y(), least.height(), most.height()));
    if (dragging_ & Qt::BottomEdge)
        g.setHeight(span(g.height() + moved.y(), least.height(), most.height()));
    window_->setGeometry(g);
}

void FrameResizer::show_cursor(Qt::Edges edges)
{
    // The override cursor stands above the cursors of the child widgets that
    // cover the band.
    if (!edges) {
        // exchange returns the old value, so repeated calls off the band restore the cursor once.
        if (std::exchange(cursor_shown_, false))
            QGuiApplication::restoreOverrideCursor();
        return;
    }
    // Override cursors form a stack. One entry is pushed on reaching the band and replaced while
    // the pointer stays on it, so that a single restore removes it.
    if (std::exchange(cursor_shown_, true))
        QGuiApplication::changeOverrideCursor(edge_cursor(edges));
    else
        QGuiApplication::setOverrideCursor(edge_cursor(edges));
}

// ---- caption buttons -----------------------------------------------------------

WindowButton::WindowButton(Action action, QWidget* host, QWidget* parent)
    : QAbstractButton(parent), action_(action), host_(host)
{
    setFixedSize(BUTTON_WIDTH, TITLE_HEIGHT);
    // A click on a caption button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

void WindowButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    // The fill depends on underMouse(), so entering needs a repaint, and so does leaving.
    update();
}

void WindowButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    update();
}

void WindowButton::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    const bool pressed = isDown();
    const bool active = pressed || underMouse();
    // At rest nothing is filled and the canvas of the title bar shows through.
    if (active) {
        const bool close = action_ == Action::close;
        painter.fillRect(rect(),
                         close ? (pressed ? t.danger_pressed : t.danger) : (pressed ? t.pressed : t.hover));
    }
    paint_glyph(painter, active);
}

void WindowButton::paint_glyph(QPainter& painter, bool active) const
{
    const Tokens& t = tokens();
    // A highlighted close button stands on the danger fill and needs the colour made for it. In
    // other cases the glyph tells whether the host window is active.
    const QColor colour = action_ == Action::close && active ? t.on_danger
                          : host_->isActiveWindow()          ? t.fg
                                                             : t.muted;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    // The half pixel puts the origin on a pixel centre when the sides are even: a side of 40 gives
    // 19.5, the middle of pixel 19. The straight 1 px lines then stay sharp under antialiasing.
    painter.translate(QPointF(width() / 2.0 - 0.5, height() / 2.0 - 0.5));
    switch (action_) {
    case Action::minimize: painter.drawLine(QPointF(-5, 0), QPointF(5, 0)); break;
    case Action::close:
        painter.drawLine(QPointF(-4, -4), QPointF(4, 4));
        painter.drawLine(QPointF(-4, 4), QPointF(4, -4));
        break;
    case Action::maximize:
        if (!host_->isMaximized()) {
            painter.drawRect(QRectF(-4, -4, 8, 8));
            break;
        }
        // Restore: a back square, partly hidden by the front one.
        painter.drawRect(QRectF(-3, -5, 8, 8));
        // Has to repeat the background behind the glyph, in the same order of states as
        // paintEvent, or the front square would stand out as a patch. Without a brush the back
        // square would show through.
        painter.setBrush(isDown() ? t.pressed : active ? t.hover : t.canvas);
        painter.drawRect(QRectF(-5, -3, 8, 8));
        break;
    }
}

// ---- title bar -------------------------------------------------------------------

namespace {

struct CaptionText {
    const char16_t* zh;
    const char16_t* en;
};

constexpr CaptionText MINIMIZE_TEXT{u"最小化", u"Minimize"};
constexpr CaptionText MAXIMIZE_TEXT{u"最大化", u"Maximize"};
constexpr CaptionText RESTORE_TEXT{u"还原", u"Restore"};
constexpr CaptionText CLOSE_TEXT{u"关闭", u"Close"};

constexpr int WORDMARK_MARGIN = 158;  // left margin beside the wordmark
constexpr int ICON_MARGIN = 40;       // left margin beside an icon
constexpr auto PRODUCT_NAME = u"Norvane";

// The two word parts of the wordmark image and where the bar draws them.
struct WordmarkPiece {
    QRect source;
    QSize size;  // logical px
    QPoint at;
};
// The sources adjoin, as 98 + 982 = 1080. On the bar the first piece ends at 40 + 52 = 92 and the
// second begins at 96, which leaves a gap of 4 px; that one ends at 150, 8 px before
// WORDMARK_MARGIN.
constexpr std::array<WordmarkPiece, 2> WORDMARK_PIECES{{
    {QRect(98, 217, 982, 303), QSize(52, 16), QPoint(40, 12)},
    {QRect(1080, 217, 1011, 303), QSize(54, 16), QPoint(96, 12)},
}};

void set_caption(QAbstractButton* button, const CaptionText& text, bool english)
{
    const QString shown = QString::fromUtf16(english ? text.en : text.zh);
    // The button draws a glyph and no text, so the tooltip and the accessible name are where its
    // caption appears.
    button->setToolTip(shown);
    button->setAccessibleName(shown);
}

}  // namespace

WindowTitleBar::WindowTitleBar(QWidget* window, const QString& icon)
    : host_(window),
      icon_(icon),
      title_(new ElideLabel(this)),
      minimize_(new WindowButton(WindowButton::Action::minimize, window, this)),
      maximize_(new WindowButton(WindowButton::Action::maximize, window, this)),
      close_(new WindowButton(WindowButton::Action::close, window, this))
{
    setFixedHeight(TITLE_HEIGHT);
    if (product_mark())
        portrait_.load(QDir(icon_dir()).filePath(QStringLiteral("norvane-portrait-v1.png")));
    // Presses and double clicks on the title reach the bar beneath it, so the text does not leave
    // a dead area there.
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* row = new QHBoxLayout(this);
    // The left margin keeps the title clear of the mark or icon, which paintEvent draws outside
    // the layout. The zero right margin lets the close button touch the window's edge.
    row->setContentsMargins(product_mark() ? WORDMARK_MARGIN : ICON_MARGIN, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(title_, 1);
    row->addSpacing(16);
    row->addWidget(minimize_);
    row->addWidget(maximize_);
    row->addWidget(close_);

    connect(minimize_, &QAbstractButton::clicked, host_, &QWidget::showMinimized);
    connect(maximize_, &QAbstractButton::clicked, this, &WindowTitleBar::toggle_maximized);
    connect(close_, &QAbstractButton::clicked, host_, &QWidget::close);
    connect(host_, &QWidget::windowTitleChanged, this, &WindowTitleBar::show_title);
    host_->installEventFilter(this);
    // The signal reports later changes, so a title set before the bar was made has to be fetched
    // here.
    show_title(host_->windowTitle());
    restyle();
}

void WindowTitleBar::show_title(const QString& text)
{
    // Beside the wordmark the product name is not repeated.
    QString shown = text;
    // A title of the product name, a space and "Notes" is shown as "Notes"; the name alone leaves
    // the label empty. The tooltip and the accessible name below keep the full text.
    if (product_mark() && text.startsWith(PRODUCT_NAME))
        shown = text.mid(QStringView(PRODUCT_NAME).size()).trimmed();
    title_->set_full(shown);
    title_->setToolTip(plain_tooltip(text));
    title_->setAccessibleName(text);
}

void WindowTitleBar::restyle()
{
    // Language, maximized state, activation and theme all enter here, so a change of any of them
    // needs another call. follow_host_state makes it for the window's own changes.
    const bool english = caption_lang(host_) == u"en";
    set_caption(minimize_, MINIMIZE_TEXT, english);
    set_caption(maximize_, host_->isMaximized() ? RESTORE_TEXT : MAXIMIZE_TEXT, english);
    set_caption(close_, CLOSE_TEXT, english);

    const Tokens& t = tokens();
    title_->setFont(chrome_font(13));
    title_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; "
                                         "font-family: %2; font-size: 13px; }")
                              .arg(hex(host_->isActiveWindow() ? t.fg : t.muted), chrome_css_family()));
    update();
    // The glyphs depend on the host's state, which the buttons do not watch themselves.
    for (WindowButton* button : {minimize_, maximize_, close_})
        button->update();
}

void WindowTitleBar::toggle_maximized()
{
    if (host_->isMaximized())
        host_->showNormal();
    else
        host_->showMaximized();
}

bool WindowTitleBar::drag_point(const QWidget* window, QPoint point) const
{
    // mapFrom requires the bar to be a descendant of window. The buttons close the row, so
    // everything left of the minimize button counts as caption, including the 16 px of spacing
    // before it.
    const QPoint at = mapFrom(window, point);
    return rect().contains(at) && at.x() < minimize_->x();
}

void WindowTitleBar::follow_host_state()
{
    // A full-screen window has no title bar.
    setVisible(!host_->isFullScreen());
    restyle();
}

bool WindowTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != host_)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        // The native window exists by now.
        apply_window_frame(host_);
        // The host is shown many times but connected once; further connections would repeat the
        // restyling for each change of screen.
        if (!watching_screen_ && host_->windowHandle() != nullptr) {
            // A new screen may bring another device pixel ratio.
            connect(host_->windowHandle(), &QWindow::screenChanged, this, &WindowTitleBar::follow_host_state);
            watching_screen_ = true;
        }
        // The window may be shown maximized or full-screen from the start, without a later state
        // change to react to.
        follow_host_state();
        break;
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange: follow_host_state(); break;
    default: break;
    }
    // The host still receives each event; the bar merely reacts to it first.
    return false;
}

void WindowTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    toggle_maximized();
    event->accept();
}

QString WindowTitleBar::wordmark_theme() const
{
    const auto* host = dynamic_cast<const TitleBarHost*>(host_);
    const Workspace* ws = host != nullptr ? host->ws() : nullptr;
    // Light needs a workspace whose preference says so. Without a host or a workspace, or with
    // another theme value, the dark wordmark is used.
    return ws != nullptr && ws->prefs.theme == u"light" ? QStringLiteral("light") : QStringLiteral("dark");
}

const WindowTitleBar::Pieces& WindowTitleBar::wordmark_pieces(const QString& theme, qreal dpr)
{
    // Scaling is done once for each pair of theme and pixel ratio, and later paints take the
    // result from pieces_. An image that fails to load is stored too, as null pixmaps, so it is
    // not read again at every paint.
    const auto key = std::make_pair(theme, dpr);
    if (const auto found = pieces_.constFind(key); found != pieces_.constEnd())
        return *found;
    Pieces pieces;
    const QString file = QStringLiteral("norvane-wordmark-%1.png").arg(theme);
    const QImage image(QDir(icon_dir()).filePath(file));
    if (!image.isNull()) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const WordmarkPiece& piece = WORDMARK_PIECES[i];
            // The pieces are made in device pixels: at a ratio of 1.5, 52 by 16 becomes 78 by 24.
            // Setting the ratio on the pixmap below makes it cover 52 by 16 logical px again,
            // without a second scaling when painted.
            const QSize device(static_cast<int>(std::nearbyint(piece.size.width() * dpr)),
                               static_cast<int>(std::nearbyint(piece.size.height() * dpr)));
            pieces[i] = QPixmap::fromImage(
                image.copy(piece.source).scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            pieces[i].setDevicePixelRatio(dpr);
        }
    }
    return *pieces_.insert(key, pieces);
}

void WindowTitleBar::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    const qreal dpr = devicePixelRatioF();
    if (product_mark()) {
        // The portrait is scaled to 24 by 24 while painting and would look jagged without this
        // hint.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!portrait_.isNull())
            painter.drawPixmap(QRect(10, 8, 24, 24), portrait_);
        const Pieces& pieces = wordmark_pieces(wordmark_theme(), dpr);
        // Null pieces come from a missing image; the bar then stays without its wordmark.
        for (std::size_t i = 0; i < pieces.size(); ++i)
            if (!pieces[i].isNull())
                painter.drawPixmap(WORDMARK_PIECES[i].at, pieces[i]);
    } else {
        // The icon spans x 16 to 32, which leaves 8 px before the title at ICON_MARGIN.
        const QPixmap icon = tinted_pixmap(icon_, t.primary_hover, 16, dpr);
        if (!icon.isNull())
            painter.drawPixmap(16, 12, icon);
    }
    // Drawn after the canvas fill, which covers this row of pixels too.
    painter.fillRect(0, height() - 1, width(), 1, t.line);
}

}  // namespace nv
