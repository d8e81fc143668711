// The main window's adaptive layout: the session rail docked beside the main
// column or floating over the reader, its animation and stored width, the
// bars' overflow into More menus, the empty-reader notice, the modal scrim,
// banners and toasts, and the window following the string menus' edge drag.
#include "ui/window/main_window.h"

#include "capture/capture_write.h"
#include "i18n.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/capture/capture_ui.h"
#include "ui/forms/session_dialog.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/window/splitter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

namespace nv {

using namespace Qt::StringLiterals;

namespace {

// Keeps the rail either in the splitter beside the main column or floating over the reader, and
// fits the bars, notices and scrims to whichever holds. _apply_density refits both bars at once
// and queues the mode decision, which _commit_overlay takes on a later event loop turn and
// _set_overlay carries out by moving the rail between parents. The flags _reparenting,
// _overlay_busy and _overlay_job are shared by these methods to keep them from running into each
// other. Opening and closing go through _animate_rail and come to rest in _finish_rail, whose
// outcome depends on the mode.
constexpr qreal DARK_SCRIM = 0.45;
// The find field's fixed width in the tool row.
constexpr int FIND_WIDTH = 140;
// A text button with an icon: the icon's room and the right padding.
constexpr int ICON_ROOM = 24;
constexpr int TEXT_PAD = 24;
// The floor for a tool button's width when both its size hint and its measured label ask for less.
constexpr int LEAST_BUTTON = 32;

// The larger of the two counts, so a minimum set by _fit_tool_row is respected: a hint of 60 with
// a minimum of 98 gives 98.
int item_width(const QWidget* item) { return std::max(item->sizeHint().width(), item->minimumWidth()); }

// Pins both bounds, so neither a splitter nor a layout can give another width. A rail pinned at 0
// stays at nothing until both bounds are opened again, as _place_overlay and _animate_rail do.
void fix_width(QWidget* widget, int width)
{
    widget->setMinimumWidth(width);
    widget->setMaximumWidth(width);
}

// popup() expects screen coordinates, so the anchor's bottom left corner is mapped before a menu
// is opened there.
QPoint below(const QWidget* anchor) { return anchor->mapToGlobal(QPoint(0, anchor->height())); }

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------

void MainWindow::_build_layout()
{
    WindowTree& t = _tree;
    _rail_dismiss_timer = new QTimer(this);
    _rail_dismiss_timer->setSingleShot(true);
    connect(_rail_dismiss_timer, &QTimer::timeout, this, &MainWindow::_dismiss_overlay_rail);
    t.rail_scrim->set_click([this] { collapse_sidebar(); });
    connect(t.rail_escape, &QShortcut::activated, this, &MainWindow::_dismiss_overlay_rail);
    connect(t.rail_btn, &QPushButton::clicked, this, &MainWindow::_toggle_rail);
    connect(t.more_btn, &QPushButton::clicked, this, &MainWindow::_open_more_menu);
    connect(t.top_more, &QPushButton::clicked, this, &MainWindow::_open_top_menu);
    connect(t.settings_btn, &QPushButton::clicked, this, &MainWindow::open_settings);
    connect(t.splitter, &QSplitter::splitterMoved, this, &MainWindow::_on_splitter);
    // In docked mode the animated width bound is enough, as the splitter follows it; the floating
    // rail has no splitter, so each step is also applied by hand in _on_rail_width.
    connect(t.rail_anim, &QVariantAnimation::valueChanged, this, &MainWindow::_on_rail_width);
    // The borrowed find field goes back into the More menu once it loses focus.
    _focus_watch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        if (_find_borrowed && old == _tree.find_edit) {
            // Cleared before the refit, because _fit_tool_row reads this flag to decide whether
            // the field keeps its place in the row.
            _find_borrowed = false;
            _fit_tool_row();
        }
    });

    connect(this, &MainWindow::tool_row_resized, this, &MainWindow::_fit_tool_row);
    connect(this, &MainWindow::reader_well_settled, this, &MainWindow::_place_empty_reader);
    connect(this, &MainWindow::reader_well_resized, this, &MainWindow::_place_overlay);
    connect(this, &MainWindow::top_bar_changed, this, &MainWindow::_fit_top_bar);
    // A rail stored as collapsed goes straight to its resting state, without an animation at
    // start-up.
    if (_state.ws.prefs.sidebar_collapsed)
        _finish_rail(0);
    _sync_rail_button();
    _apply_density();
}

// Places everything for the mode in force now. If the queued decision then changes the mode,
// _set_overlay does the placing again itself.
void MainWindow::_relayout()
{
    _apply_density();
    _place_overlay();
    _place_empty_reader();
    _place_modal_scrim();
}

// ---- Rail state -------------------------------------------------------------------------

bool MainWindow::_rail_collapsed() const
{
    // Each mode has its own state: the floating rail uses a passing flag, the docked one the
    // stored preference. Opening the rail over the reader therefore leaves the saved choice alone.
    return _overlay ? !_overlay_rail_open : _state.ws.prefs.sidebar_collapsed;
}

void MainWindow::_sync_rail_button()
{
    const bool collapsed = _rail_collapsed();
    _tree.rail_btn->set_label(nv::tr(_state.lang, collapsed ? u"expand_sidebar"_s : u"collapse"_s));
    _tree.rail_btn->set_icon_name(collapsed ? u"panel-left-open"_s : u"panel-left-close"_s);
    // Enabled just while the rail floats open, so the key stays free for other uses the rest of
    // the time.
    _tree.rail_escape->setEnabled(_overlay && _overlay_rail_open);
}

// Flips the state of the current mode before the width moves, since _on_splitter ignores a
// collapsed rail and so cannot store a shrinking width. The docked choice is saved; the floating
// one is not.
void MainWindow::collapse_sidebar()
{
    _rail_dismiss_timer->stop();
    if (_overlay)
        _overlay_rail_open = false;
    else
        _state.ws.prefs.sidebar_collapsed = true;
    _animate_rail(0, curve_exit());
    _sync_rail_button();
    if (!_overlay)
        save_soon();
}

// The flag must be set before the animation: with a zero duration _finish_rail runs at once, and
// _place_overlay would hide the rail again if _overlay_rail_open were still false.
void MainWindow::expand_sidebar()
{
    _rail_dismiss_timer->stop();
    if (_overlay)
        _overlay_rail_open = true;
    else
        _state.ws.prefs.sidebar_collapsed = false;
    _tree.rail->show();
    _animate_rail(_rail_target(), curve_enter());
    _sync_rail_button();
    if (!_overlay)
        save_soon();
}

void MainWindow::_toggle_rail()
{
    if (_rail_collapsed())
        expand_sidebar();
    else
        collapse_sidebar();
}

// Does nothing while the rail is docked or already closed, so a late timer cannot collapse a
// docked rail and overwrite the stored preference.
void MainWindow::_dismiss_overlay_rail()
{
    if (_overlay && _overlay_rail_open)
        collapse_sidebar();
}

void MainWindow::_select_from_rail(const QString& sid)
{
    on_select_session(sid);
    // The session is selected at once, but the floating rail closes after the double-click
    // interval, which leaves it in place for a second click. Another pick restarts the wait, and a
    // visible editor keeps the rail open.
    if (_overlay && _overlay_rail_open && !(editor && editor->isVisible())) {
        _rail_dismiss_timer->setInterval(QApplication::doubleClickInterval());
        _rail_dismiss_timer->start();
    }
}

// ---- Rail width -------------------------------------------------------------------------

void MainWindow::_animate_rail(int target, const QEasingCurve& curve)
{
    QWidget* rail = _tree.rail;
    QPropertyAnimation* anim = _tree.rail_anim;
    // The previous run's handler carries its own target. Left connected, it would also fire at the
    // end of this run and apply the old width when the user reverses the rail midway.
    disconnect(_rail_finish);
    anim->stop();
    // Starting from the present width lets a reversed animation continue from where the rail
    // stands instead of jumping.
    const int start = rail->width();
    // Opening pushes the rail wider through its minimum, closing squeezes it through its maximum.
    // Opening from 0 to 280 animates the minimum from 0 to 280 under a maximum of at least 280;
    // closing from 280 sets the minimum to 0 and lowers the maximum from 280 to 0.
    if (target > 0) {
        rail->show();
        rail->setMaximumWidth(std::max({target, start, _rail_limits().second}));
        rail->setMinimumWidth(std::min(rail->width(), target));
        anim->setPropertyName("minimumWidth");
    } else {
        rail->setMinimumWidth(0);
        rail->setMaximumWidth(start);
        anim->setPropertyName("maximumWidth");
    }
    // With a zero duration there is nothing to animate, so the resting state is applied directly.
    if (dur(MED) == 0) {
        _finish_rail(target);
        return;
    }
    _rail_anim_target = target;
    anim->setStartValue(rail->width());
    anim->setEndValue(target);
    anim->setDuration(dur(MED));
    anim->setEasingCurve(curve);
    _rail_finish = connect(anim, &QAbstractAnimation::finished, this, [this, target] {
        disconnect(_rail_finish);
        _finish_rail(target);
    });
    anim->start();
}

// Sets the resting geometry after an animation or in place of one. A floating rail is either
// placed by _place_overlay or hidden with its scrim; a docked one either gets its handle, limits
// and share of the splitter back, or gives its whole width to the main column.
void MainWindow::_finish_rail(int target)
{
    WindowTree& t = _tree;
    if (_overlay) {
        if (target > 0) {
            _place_overlay();
            return;
        }
        t.rail->hide();
        t.rail_scrim->hide();
        fix_width(t.rail, 0);
        _place_empty_reader();
        return;
    }
    if (target > 0) {
        t.splitter->setHandleWidth(1);
        const auto [least, most] = _rail_limits();
        // The opening animation leaves the minimum at the target, which would stop the user from
        // dragging the rail narrower, so the real limits return before the splitter is divided.
        t.rail->setMinimumWidth(least);
        t.rail->setMaximumWidth(most);
        _split_at(target);
        return;
    }
    fix_width(t.rail, 0);
    t.splitter->setHandleWidth(0);
    t.splitter->setSizes({0, t.splitter->width()});
    t.rail->hide();
    t.rail_scrim->hide();
}

// The main column gets what is left, never below 0: a splitter 900 wide with a rail of 280 is
// divided into 280 and 620.
void MainWindow::_split_at(int rail_width)
{
    _tree.splitter->setSizes({rail_width, std::max(0, _tree.splitter->width() - rail_width)});
}

void MainWindow::_on_rail_width(const QVariant& value)
{
    // A docked rail is sized by the splitter, and during the move between parents no geometry may
    // be forced on it.
    if (!_overlay || _reparenting)
        return;
    const int width = std::max(0, value.toInt());
    _tree.rail->setGeometry(0, 0, width, _tree.reader_host->height());
    if (width > 0)
        _tree.rail->raise();
}

void MainWindow::_on_splitter(int, int)
{
    // The splitter also moves when the rail is animated or refitted for a language. Those widths
    // are not the user's choice, so they must not reach the stored preference.
    if (_overlay || _rail_collapsed() || _rail_language_adjusting
        || _tree.rail_anim->state() == QAbstractAnimation::Running)
        return;
    // An empty result means there is nothing to store, and then no save is scheduled either.
    if (const auto stored = dragged_rail_width(_tree.rail->width(), _state.ws.prefs.rail_width,
                                               _state.lang)) {
        _state.ws.prefs.rail_width = *stored;
        save_soon();
    }
}

void MainWindow::_refresh_rail_language_width()
{
    if (_overlay) {
        _place_overlay();
        return;
    }
    // A collapsed rail needs no refit, because expand_sidebar asks for the limits and the target
    // afresh.
    if (_state.ws.prefs.sidebar_collapsed)
        return;
    // While this flag is up, _on_splitter stores nothing, so a width imposed by new limits does
    // not replace the one the user dragged.
    const QScopedValueRollback adjusting(_rail_language_adjusting, true);
    const auto [least, most] = _rail_limits();
    _tree.rail->setMinimumWidth(least);
    _tree.rail->setMaximumWidth(most);
    _split_at(_rail_target());
}

// ---- Overlay mode -----------------------------------------------------------------------

int MainWindow::_client_width() const { return client_width(_tree.central->width(), width()); }

// Works from the client width, the right margin and the rail's target width, not from the measured
// main column, whose width changes with the very mode this estimate helps to choose.
int MainWindow::_main_estimate() const
{
    const int span = _tree.central->layout()->contentsMargins().right();
    return main_estimate(_client_width(), span, _rail_target());
}

void MainWindow::_apply_density()
{
    if (_reparenting)
        return;
    _fit_top_bar();
    _fit_tool_row();
    if (!_overlay_busy)
        _queue_overlay();
}

// Gathers requests into one: several resizes in the same event loop turn find _overlay_job set and
// add no second timer.
void MainWindow::_queue_overlay()
{
    if (_overlay_job || _reparenting || _overlay_busy)
        return;
    _overlay_job = true;
    QTimer::singleShot(0, this, &MainWindow::_commit_overlay);
}

void MainWindow::_commit_overlay()
{
    // Cleared first, so a later request can queue again even when the guards below drop this one.
    _overlay_job = false;
    if (!_reparenting && !_overlay_busy)
        _set_overlay(overlay_wanted(_main_estimate()));
}

// Moves the rail between the splitter and the reader host. _reparenting covers the move itself,
// when widths mean little and the fitting methods must stay out; _overlay_busy lasts until the
// rail has its final size, so no new decision starts meanwhile. The floating rail begins closed.
void MainWindow::_set_overlay(bool overlay)
{
    WindowTree& t = _tree;
    if (_reparenting || _overlay_busy)
        return;
    // The mode stays, but the host may have a new size, so a floating rail is placed again.
    if (overlay == _overlay) {
        if (_overlay)
            _place_overlay();
        return;
    }
    {
        const QScopedValueRollback busy(_overlay_busy, true);
        {
            const QScopedValueRollback reparenting(_reparenting, true);
            // A pending dismissal or animation was meant for the old mode; its end would take the
            // wrong branch of _finish_rail.
            _rail_dismiss_timer->stop();
            disconnect(_rail_finish);
            t.rail_anim->stop();
            _overlay_rail_open = false;
            _overlay = overlay;
            if (overlay) {
                t.splitter->setHandleWidth(0);
                t.rail->setMinimumWidth(0);
                t.rail->setMaximumWidth(MAX_WIDGET);
                // Everything goes to the main column before the rail leaves, and the floor of 1
                // keeps the sizes from all being 0 when the splitter has no width yet.
                t.splitter->setSizes({0, std::max(1, t.splitter->width())});
                // A new parent takes the rail out of the splitter, and Qt hides a widget that is
                // reparented, so it has to be shown explicitly later.
                t.rail->setParent(t.reader_host);
            } else {
                t.rail_scrim->hide();
                t.splitter->insertWidget(0, t.rail);
                t.splitter->setHandleWidth(1);
                // The factors go by index, so the rail must be back at 0 first. Extra window width
                // then goes to the main column and the rail keeps its own.
                t.splitter->setStretchFactor(0, 0);
                t.splitter->setStretchFactor(1, 1);
            }
        }
        if (overlay) {
            t.rail->hide();
            t.rail_scrim->hide();
            fix_width(t.rail, 0);
        } else if (_state.ws.prefs.sidebar_collapsed) {
            _finish_rail(0);
        } else {
            t.rail->show();
            const auto [least, most] = _rail_limits();
            t.rail->setMinimumWidth(least);
            t.rail->setMaximumWidth(most);
            _split_at(_rail_target());
        }
    }
    _sync_rail_button();
    _place_empty_reader();
    _fit_tool_row();
    // The fit just done may have used widths from before the layouts settled, so it is repeated on
    // the next event loop turn.
    QTimer::singleShot(0, this, &MainWindow::_fit_tool_row);
}

void MainWindow::_place_overlay()
{
    WindowTree& t = _tree;
    if (_reparenting || !_overlay)
        return;
    if (!_overlay_rail_open) {
        t.rail->hide();
        t.rail_scrim->hide();
        _place_empty_reader();
        return;
    }
    const int target = _rail_target();
    // Undoes the zero width pinned by fix_width; otherwise setGeometry would be held to 0.
    t.rail->setMinimumWidth(0);
    t.rail->setMaximumWidth(MAX_WIDGET);
    t.rail->setGeometry(0, 0, target, t.reader_host->height());
    t.rail->show();
    t.rail_scrim->setGeometry(t.reader_host->rect());
    t.rail_scrim->show();
    t.rail->raise();
    // The scrim lies over the reader but directly under the rail, so a click beside the rail lands
    // on the scrim and collapses it.
    t.rail_scrim->stackUnder(t.rail);
    _place_empty_reader();
}

// ---- Bars -------------------------------------------------------------------------------

QWidget* MainWindow::_capture_button() const { return _capture ? _capture->button() : nullptr; }

bool MainWindow::_capture_needs_notice() const
{
    if (!_capture)
        return false;
    const std::shared_ptr<CaptureTask>& task = _capture->task();
    // An error left by the last task keeps the notice up after the capture has ended.
    return _capture->active() || (task && !task->snapshot().error.isEmpty());
}

void MainWindow::_fit_top_bar()
{
    WindowTree& t = _tree;
    int available = t.top_bar->width();
    // Before its first layout the bar has no useful width, so the client width stands in; if that
    // is too small as well, the buttons stay as they are.
    if (available < LAID_OUT_WIDTH)
        available = _client_width();
    if (available < LAID_OUT_WIDTH)
        return;
    QWidget* capture = _capture_button();
    QList<int> widths;
    // The pin and capture buttons count even while hidden. Otherwise folding them away would make
    // the bar seem roomy again and bring them straight back.
    for (QWidget* item : std::initializer_list<QWidget*>{t.about_btn, t.add_btn, t.rail_btn, t.pin_btn,
                                                         capture, t.settings_btn})
        if (item)
            widths << item_width(item);
    // isHidden() asks whether the badge itself was hidden, so it still counts while the whole
    // window is not yet shown.
    if (!t.agent_badge->isHidden())
        widths << item_width(t.agent_badge);
    const bool overflow = top_bar_need(widths) > available;
    for (QWidget* item : std::initializer_list<QWidget*>{t.pin_btn, t.capture_sep, capture})
        if (item)
            item->setVisible(!overflow);
    t.top_more->setVisible(overflow);
    const bool notice = _capture_needs_notice();
    // The capture button is out of sight when this button shows, so its notice and tooltip move
    // here.
    t.top_more->set_icon_name(notice ? u"record"_s : u"more-horizontal"_s);
    t.top_more->setToolTip(notice && capture ? capture->toolTip() : nv::tr(_state.lang, u"more"_s));
}

void MainWindow::_open_top_menu()
{
    WindowTree& t = _tree;
    t.top_menu->clear();
    QAction* on_top = t.top_menu->addAction(nv::tr(_state.lang, u"always_on_top"_s));
    on_top->setCheckable(true);
    on_top->setChecked(_state.ws.prefs.always_on_top);
    // triggered comes from the user's choice and not from setChecked, so ticking the entry above
    // does not call set_on_top.
    connect(on_top, &QAction::triggered, this, [this](bool on) { set_on_top(on, true); });
    if (CaptureController* capture = _capture)
        t.top_menu->addAction(capture->button()->label(), [capture] { capture->open_menu(); });
    t.top_menu->popup(below(t.top_more));
}

// The order is also the priority: the row keeps a run from the front, and what does not fit goes
// to the menu from the end, the export button first.
QList<QWidget*> MainWindow::_tool_items() const
{
    const WindowTree& t = _tree;
    return {t.hex_box,       t.auto_box,   t.time_box, t.hide_box,  t.find_frame, t.find_prev_btn,
            t.find_next_btn, t.select_btn, t.copy_btn, t.clear_btn, t.export_btn};
}

int MainWindow::_column_width() const
{
    const bool beside = !_overlay && !_rail_collapsed();
    return column_width(beside, _client_width(), _main_estimate(), _tree.window_bar->width());
}

void MainWindow::_fit_tool_row()
{
    WindowTree& t = _tree;
    if (_reparenting)
        return;
    const QList<QWidget*> items = _tool_items();
    QList<int> widths;
    for (QWidget* item : items) {
        if (item == t.find_frame) {
            t.find_frame->setFixedWidth(FIND_WIDTH);
        } else if (auto* button = qobject_cast<ChromeButton*>(item)) {
            // Measured with its text showing, since an icon-only button would give too small a
            // width.
            button->set_icon_mode(false);
            const int text = button->fontMetrics().horizontalAdvance(button->label());
            // A label 50 wide with an icon asks for 24 + 50 + 24 = 98; without an icon the size
            // hint or the floor decides.
            const int wanted = button->icon_name().isEmpty() ? 0 : ICON_ROOM + text + TEXT_PAD;
            button->setMinimumWidth(std::max({button->sizeHint().width(), wanted, LEAST_BUTTON}));
        } else {
            item->setMinimumWidth(item->sizeHint().width());
        }
        item->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        widths << item_width(item);
    }
    const int shown = fitting_tools(widths, std::max(0, _column_width() - TOOL_ROW_MARGINS));

    // takeAt hands over the layout item, which must be deleted here; the widget survives it. Each
    // widget is hidden, so that those not added again below disappear from the row.
    while (QLayoutItem* taken = t.tool_row->takeAt(0)) {
        if (QWidget* widget = taken->widget())
            widget->hide();
        delete taken;
    }
    _overflow_widgets.clear();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const bool borrowed = _find_borrowed && items[i] == t.find_frame;
        if (i < shown || borrowed) {
            t.tool_row->addWidget(items[i], 0, Qt::AlignVCenter);
            items[i]->show();
        }
        // A borrowed find field stands in the row and in this list, so the More button and its
        // find entry stay.
        if (i >= shown)
            _overflow_widgets << items[i];
    }
    if (!_overflow_widgets.isEmpty()) {
        t.tool_row->addWidget(t.more_btn, 0, Qt::AlignVCenter);
        t.more_btn->show();
    } else {
        t.more_btn->hide();
    }
    t.tool_row->addStretch(1);
}

void MainWindow::_open_more_menu()
{
    WindowTree& t = _tree;
    t.more_menu->clear();
    for (QWidget* item : std::as_const(_overflow_widgets)) {
        if (item == t.find_frame) {
            // Hidden in the menu, the field shows in the row while it has the focus.
            t.more_menu->addAction(nv::tr(_state.lang, u"find"_s), [this] {
                // The order matters: the flag makes the refit show the field, and a hidden field
                // could not take the focus. Losing that focus ends the loan.
                _find_borrowed = true;
                _fit_tool_row();
                _tree.find_edit->setFocus(Qt::ShortcutFocusReason);
            });
            continue;
        }
        auto* button = qobject_cast<QAbstractButton*>(item);
        if (!button)
            continue;
        const auto* chrome = qobject_cast<ChromeButton*>(button);
        // The entry clicks the hidden button itself, so the row and the menu share one handler and
        // one checked state.
        QAction* entry = t.more_menu->addAction(chrome ? chrome->label() : button->text(),
                                                [button] { button->click(); });
        if (button->isCheckable()) {
            entry->setCheckable(true);
            entry->setChecked(button->isChecked());
        }
    }
    t.more_menu->popup(below(t.more_btn));
}

// ---- Empty notices, scrim, banner and toast ---------------------------------------------

void MainWindow::_place_empty_reader()
{
    WindowTree& t = _tree;
    EmptyState* notice = t.empty_reader;
    const QWidget* host = t.reader_host;
    const bool floating = _overlay && _overlay_rail_open && t.rail->isVisible();
    // With a rail 280 wide in a host of 1000, the notice is placed in the 720 that remain to its
    // right.
    const int left = floating ? t.rail->x() + t.rail->width() : 0;
    const int span = floating ? std::max(0, host->width() - left) : host->width();
    // Limits from an earlier, narrower pass are lifted before measuring, or the notice could never
    // grow back.
    for (QWidget* part : std::initializer_list<QWidget*>{notice, notice->title(), notice->hint()})
        part->setMaximumWidth(MAX_WIDGET);
    notice->adjustSize();
    if (span > 0 && notice->width() > span) {
        notice->title()->setMaximumWidth(std::max(1, span - 32));
        notice->hint()->setMaximumWidth(std::max(1, span - 32));
        notice->setMaximumWidth(span);
        notice->adjustSize();
    }
    notice->move(notice_position(left, span, host->size(), notice->size()));
    if (_reparenting)
        return;
    // Stacks from the bottom up: notice, scrim, rail, toast. The modal scrim is raised separately
    // by show_scrim.
    notice->raise();
    if (_overlay && _overlay_rail_open) {
        t.rail_scrim->raise();
        t.rail->raise();
    }
    t.toast->raise();
}

void MainWindow::_sync_empty()
{
    // The first non-blank character decides; the reader's text is never copied.
    static const QRegularExpression not_blank(QStringLiteral("\\S"));
    // A null cursor means no match, so the notice shows for an empty document and for one holding
    // nothing but blanks.
    _tree.empty_reader->setVisible(_tree.reader->document()->find(not_blank).isNull());
    _tree.empty_host->setVisible(_state.ws.sessions.empty());
    _place_empty_reader();
}

void MainWindow::_place_modal_scrim() { _tree.modal_scrim->setGeometry(_tree.central->rect()); }

void MainWindow::show_scrim()
{
    _place_modal_scrim();
    _tree.modal_scrim->show_amount(scrim_opacity(DARK_SCRIM));
    _tree.modal_scrim->raise();
}

void MainWindow::hide_scrim() { _tree.modal_scrim->hide_amount(); }

void MainWindow::show_banner(const QString& text) { _tree.banner->present(text); }

void MainWindow::show_toast(const QString& text, bool compact)
{
    _tree.toast->present(text, compact);
    // Called for its stacking, which lifts the toast above a floating rail.
    _place_empty_reader();
}

// ---- Room for the string menus ----------------------------------------------------------

// The free area of the screen the window is on, for widening and nudging it.
std::optional<QRect> MainWindow::_available_area() const
{
    const QScreen* shown_on = screen();
    return shown_on ? std::optional<QRect>(shown_on->availableGeometry()) : std::nullopt;
}

void MainWindow::nudge_window(const std::optional<EdgeGesture>& gesture, int distance, int applied)
{
    // A maximized or full-screen window has no free edge to move, so the gesture is ignored.
    if (!gesture || isMaximized() || isFullScreen())
        return;
    const auto [x, target] = nudged_geometry(*gesture, distance, minimumWidth(), _available_area());
    const QScopedValueRollback adjusting(_macro_adjusting, true);
    // Position and width change in one call, with the top and the height kept, while the flag
    // marks the resize as the window's own.
    setGeometry(x, geometry().y(), target, height());
    _seat_macro_host(applied);
}

}  // namespace nv
