// The window side of the docked string menus: what the controller asks of
// the window (its widgets, the room at its right edge, the send path), and
// the window's resizes, moves and reader resizes passed on to the menus.
#include "ui/window/main_window.h"

#include "ui/macros/macro_edit_dialog.h"
#include "ui/macros/macro_menu.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/notices.h"
#include "ui/window/adaptive_layout.h"
#include "ui/window/main_window_send.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScopedValueRollback>

namespace nv {

namespace {

// MacroHost over the window. It also watches the central area and the
// window, whose resizes and moves make the menus place themselves again,
// unless the window is resizing itself for them.
class MacroSide : public QObject, public MacroHost {
public:
    explicit MacroSide(MainWindow& window) : _window(window)
    {
        window.tree().central->installEventFilter(this);
        window.installEventFilter(this);
    }

    QWidget* macro_window() override { return &_window; }
    QWidget* macro_host() const override { return _window.tree().macro_host; }
    QWidget* macro_rule() const override { return _window.tree().macro_rule; }
    QWidget* send_panel() const override { return _window.tree().send_panel; }
    QWidget* reader_host() const override { return _window.tree().reader_host; }
    ChromeButton* macro_btn() const override { return _window.macro_btn(); }
    QString lang() const override { return _window.lang(); }
    Workspace& macro_workspace() override { return _window.state().ws; }
    bool macro_adjusting() const override { return _window._macro_adjusting; }
    int accommodate_macro_span(int change, int span, bool hold_window) override
    {
        return _window.accommodate_macro_span(change, span, hold_window);
    }
    void nudge_window(int distance) override { _window.nudge_window(distance); }
    void send_macro_item(int group_index, int item_index) override
    {
        _window.send_macro_item(group_index, item_index);
    }
    void fit_send_column() override { _window.fit_send_column(); }
    QStringList save_workspace() override { return _window.save_workspace(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Resize || type == QEvent::Move) && _window.macros && !_window._macro_adjusting) {
            const WindowTree& t = _window.tree();
            if (watched == t.central && type == QEvent::Resize) {
                // The central area has its new width: seat the span that stays.
                // With no span the host was unseated when the span went to 0.
                _window.macros->place();
                if (const int applied = _window.macros->applied(); applied > 0)
                    _window._seat_macro_host(applied);
            } else if (watched == &_window && type == QEvent::Move) {
                _window.macros->place();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow& _window;
};

}  // namespace

void MainWindow::_build_macros()
{
    WindowTree& t = _tree;
    _macro_side = std::make_unique<MacroSide>(*this);
    macros = std::make_unique<MacroMenus>(*_macro_side);
    // macro_edge, the group level, macro_rule, the string level.
    t.macro_layout->insertWidget(t.macro_layout->indexOf(t.macro_rule), macros->groups);
    t.macro_layout->addWidget(macros->strings);
    connect(this, &MainWindow::reader_well_resized, macros.get(), &MacroMenus::place);
    connect(macro_btn(), &QAbstractButton::clicked, macros.get(), &MacroMenus::toggle);
    macros->sync_button();
}

void MainWindow::_paint_macros()
{
    macros->groups->polish();
    macros->strings->polish();
    macros->editor->polish();
}

int MainWindow::accommodate_macro_span(int change, int span, bool hold_window)
{
    Q_UNUSED(change);  // the window works from the span and what it added itself
    const QScopedValueRollback adjusting(_macro_adjusting, true);
    // A maximized or full-screen window keeps its size and records nothing,
    // so that closing the menus later gives back only width it really added.
    const bool resizable = !hold_window && !isMaximized() && !isFullScreen();
    const SpanFit fit = fit_macro_span(_window_span, span, width(), minimumWidth(), frameGeometry(),
                                       _available_area(), resizable);
    _window_span = fit.window_span;
    if (fit.shift > 0)
        move(x() - fit.shift, y());
    if (fit.width)
        resize(*fit.width, height());
    _seat_macro_host(span);
    _fit_tool_row();
    return span;
}

void MainWindow::nudge_window(int distance)
{
    if (!macros || !macros->gesture())
        return;
    const MacroGesture& press = *macros->gesture();
    nudge_window(EdgeGesture{press.window, press.window_x, press.pad_l, press.pad_r}, distance,
                 macros->applied());
}

void MainWindow::_seat_macro_host(int span)
{
    WindowTree& t = _tree;
    t.central->layout()->setContentsMargins(0, 0, std::max(0, span), 0);
    if (span <= 0) {
        t.macro_host->hide();
        t.macro_host->setFixedWidth(0);
        return;
    }
    t.macro_host->setFixedWidth(span);
    t.macro_host->setGeometry(std::max(0, t.central->width() - span), 0, span, t.central->height());
    t.macro_host->show();
    t.macro_host->raise();
    // The scrim of an open dialog stays over the menus.
    if (t.modal_scrim && t.modal_scrim->isVisible())
        t.modal_scrim->raise();
}

void MainWindow::send_macro_item(int group_index, int item_index)
{
    _send->send_macro_item(group_index, item_index);
}

void MainWindow::fit_send_column() { _send_side->fit_send_column(); }

}  // namespace nv
