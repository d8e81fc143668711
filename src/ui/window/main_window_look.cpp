// How the main window looks and reads: its texts in either language, the
// theme and the repaint walk, the two fonts, keep on top, the edit menus of
// the reader and the send input, and the reader's size by wheel.
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/settings_controls.h"
#include "ui/forms/settings_page.h"
#include "ui/frame/window_frame.h"
#include "ui/send/send_dock.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/tab_strip.h"
#include "ui/window/about_dialog.h"
#include "ui/window/main_window.h"

#include "ui/sessions/session_row.h"
#include "ui/window/splitter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QTextEdit>
#include <QWheelEvent>

namespace nv {
namespace {

// Applies language, theme and fonts to a window that is already built, and handles its on-top
// flag, edit menus and reader zoom. A setter stores its choice and then walks the widgets:
// set_language through retranslate and _walk_language, set_theme and the font setters through
// _paint_theme and _walk_theme. The active theme has to be set before any colour is read, and
// texts before the widths measured from them. Zooming by wheel keeps its leftover movement in
// _wheel_zoom_state from one event to the next and changes the size through _set_reader_size.
constexpr int ANGLE_STEP = 120;  // one wheel notch
constexpr int PIXEL_STEP = 40;   // the same distance on a pixel-reporting wheel

// A preference other than the three names gives NoModifier, which _content_wheel takes as zooming
// switched off.
Qt::KeyboardModifier zoom_key(const QString& preference)
{
    if (preference == u"ctrl")
        return Qt::ControlModifier;
    if (preference == u"alt")
        return Qt::AltModifier;
    if (preference == u"shift")
        return Qt::ShiftModifier;
    return Qt::NoModifier;  // "off"
}

// Whether the widget is the editor or lies inside it.
bool within(const QWidget* widget, const QWidget* editor)
{
    // isAncestorOf does not count the widget itself, hence the separate comparison. A null editor
    // matches nothing, so a send input that does not exist can be passed.
    return editor && (widget == editor || editor->isAncestorOf(widget));
}

}  // namespace

// Turns wheel movement into whole zoom steps and carries the rest. Three angle movements of 50
// give totals of 50, 100 and 150, so the third yields one step and leaves 30. The result is the
// state to pass in with the next event.
std::optional<WheelZoom> wheel_zoom_step(const std::optional<WheelZoom>& state, bool pixel, int distance,
                                         bool phase_begins, bool phase_ends, int& steps)
{
    const int unit = pixel ? PIXEL_STEP : ANGLE_STEP;
    // The rest is dropped when a new gesture begins or when the unit changes, since 30 pixels and
    // 30 angle units are different distances.
    const int kept = state && state->pixel == pixel && !phase_begins ? state->remainder : 0;
    const int total = kept + distance;
    // A total of -150 in angle units gives -1 and leaves -30, so both directions need the same
    // movement for a step.
    steps = total / unit;  // toward zero
    // The steps of the last event still count, but no rest is carried into the next gesture.
    if (phase_ends)
        return std::nullopt;
    return WheelZoom{pixel, total - steps * unit};
}

void MainWindow::_refresh_find_icon()
{
    QLabel* icon = _tree.find_icon;
    // The colour is baked into the picture, so it has to be made again after a theme change; the
    // pixel ratio keeps it sharp on scaled screens.
    icon->setPixmap(tinted_pixmap(QStringLiteral("search"), tokens().muted, 16, icon->devicePixelRatioF()));
}

void MainWindow::_apply_window_frame()
{
    apply_window_frame(this);
    _tree.title_bar->restyle();
}

// Returns true when the wheel was used up here and false when it should scroll as usual. Zooming
// applies to the reader alone; a Ctrl wheel that does not zoom is sent on as a plain one.
bool MainWindow::_content_wheel(QWidget* viewport, QWheelEvent* event)
{
    const Qt::KeyboardModifier key = zoom_key(_state.ws.prefs.zoom_modifier);
    const Qt::KeyboardModifiers held = event->modifiers();
    // The modifiers must match exactly, so with "ctrl" chosen, Ctrl and Shift together do not
    // zoom.
    if (viewport == _tree.reader->viewport() && key != Qt::NoModifier && held == key) {
        // A device that reports no angle is read by its pixel movement instead.
        const bool pixel = event->angleDelta().isNull();
        const QPoint movement = pixel ? event->pixelDelta() : event->angleDelta();
        // Alt turns a vertical wheel into a horizontal one on some systems.
        const int distance = movement.y() == 0 && key == Qt::AltModifier ? movement.x() : movement.y();
        int steps = 0;
        _wheel_zoom_state = wheel_zoom_step(_wheel_zoom_state, pixel, distance,
                                            event->phase() == Qt::ScrollBegin,
                                            event->phase() == Qt::ScrollEnd, steps);
        if (steps != 0)
            _set_reader_size(_state.ws.prefs.reader_font_size + steps);
        return true;
    }
    // A wheel event that does not zoom ends the zoom gesture, so an old rest cannot add to a later
    // one.
    _wheel_zoom_state.reset();
    if (!held.testFlag(Qt::ControlModifier))
        return false;
    // Ctrl never zooms by itself: the same wheel without modifiers scrolls.
    QWheelEvent plain(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                      event->buttons(), Qt::NoModifier, event->phase(), event->inverted(), event->source());
    // sendEvent delivers at once and takes no ownership, so the event may live on the stack.
    // Without modifiers the copy fits neither branch above, so it would not be sent on again if it
    // came back through here.
    QCoreApplication::sendEvent(viewport, &plain);
    return true;
}

void MainWindow::_set_reader_size(int size)
{
    size = std::clamp(size, CONTENT_FONT_MIN, CONTENT_FONT_MAX);
    // A reference into the preferences, so the assignment below changes the stored size directly.
    int& stored = _state.ws.prefs.reader_font_size;
    // At either limit further steps end here, without a new font, a save or a toast.
    if (size == stored)
        return;
    stored = size;
    _refont_reader();
    _dirty = true;  // the next timed save stores it
    show_toast(nv::tr(_state.lang, QStringLiteral("zoom_reader_size"), {{"size", QString::number(size)}}),
               true);
}

void MainWindow::_reset_reader_size()
{
    // The rest of an unfinished gesture goes too, so the next wheel movement starts from the
    // default size with nothing added.
    _wheel_zoom_state.reset();
    _set_reader_size(CONTENT_FONT_DEFAULT);
}

void MainWindow::_refont_reader()
{
    const QFont font = mono_font(_font_family, _state.ws.prefs.reader_font_size);
    // Without a current window the view is null, and the presenter is told not to follow the end.
    const ViewWindow* view = _state.ws.current_window_id ? _state.ws.window(*_state.ws.current_window_id)
                                                         : nullptr;
    reader_presenter->resize_font(font, view && view->autoscroll);
}

// ---- Texts ------------------------------------------------------------------------

QString window_title(const QString& lang, const QString& instance_number)
{
    if (instance_number.isEmpty())
        return nv::tr(lang, QStringLiteral("app_title"));
    return nv::tr(lang, QStringLiteral("app_instance_title"), {{"number", instance_number}});
}

void MainWindow::retranslate()
{
    // Sets the shell's own texts first, then lets the parts retranslate, and ends with the icons.
    const WindowTree& t = _tree;
    const auto text = [this](const char* key) { return nv::tr(_state.lang, QString::fromLatin1(key)); };
    setWindowTitle(window_title(_state.lang, qEnvironmentVariable("KELDRIN_INSTANCE_NUMBER")));
    t.title_bar->restyle();

    const std::pair<ChromeButton*, const char*> labels[] = {
        {t.about_btn, "about"},
        {t.add_btn, "add_session"},
        {t.pin_btn, "always_on_top"},
        {t.settings_btn, "settings"},
        {t.top_more, "more"},
        {t.more_btn, "more"},
        {t.new_btn, "new_window"},
        {t.find_prev_btn, "find_prev"},
        {t.find_next_btn, "find_next"},
        {t.select_btn, "select_all"},
        {t.copy_btn, "copy"},
        {t.clear_btn, "clear_view"},
        {t.export_btn, "export"},
        {t.agent_series_stop, "agent_series_stop"},
        {t.agent_badge, "agent_background_badge"},
    };
    for (const auto& [button, key] : labels)
        button->set_label(text(key));
    t.agent_badge->setToolTip(text("agent_background_hint"));
    t.tabs->left_btn()->setToolTip(text("find_prev"));
    t.tabs->right_btn()->setToolTip(text("find_next"));
    t.tabs->set_menu_labels(text("rename_window"), text("close"), text("close"), text("menu_window_log"));
    const std::pair<CheckBox*, const char*> boxes[] = {{t.hex_box, "view_hex"},
                                                       {t.auto_box, "autoscroll"},
                                                       {t.time_box, "show_time"},
                                                       {t.hide_box, "hide_empty"}};
    for (const auto& [box, key] : boxes)
        box->set_label(text(key));
    t.find_edit->setPlaceholderText(text("find"));

    t.empty_sessions->title()->setText(text("empty_sessions_title"));
    t.empty_sessions->hint()->setText(text("empty_sessions_hint"));
    t.empty_sessions->button()->set_label(text("add_session"));
    t.empty_sessions->button()->set_icon_name(QStringLiteral("plus"));
    t.empty_reader->title()->setText(text("empty_reader_title"));
    t.empty_reader->hint()->setText(text("empty_reader_hint"));
    t.banner->close_btn()->setToolTip(text("close"));

    _walk_language();
    // The minimum comes from the new label's size hint, so it has to follow the loop that sets the
    // labels.
    t.hex_box->setMinimumWidth(t.hex_box->sizeHint().width());
    view_dirty = true;
    _update_status();
    // Comes last, so that buttons made while rows and tabs were rebuilt are restyled as well.
    _apply_icons();
}

void MainWindow::_walk_language()
{
    // The window's parts retranslate here, in the order they are laid out.
    _capture->retranslate();
    for (SessionRow* row : std::as_const(rows))
        row->retranslate(_state.lang);
    rebuild_rows();
    rebuild_tabs();
    form->retranslate(_state.lang);
    wlog_form->retranslate(_state.lang);
    macros->retranslate();
    _send->retranslate();
    // Open dialogs are found as children of the window, so nothing has to keep a list of them.
    for (AboutDialog* about : findChildren<AboutDialog*>())
        about->retranslate(_state.lang);
}

void MainWindow::set_language(const QString& lang)
{
    // Any other code is ignored, and neither the state nor the stored preference changes.
    if (lang != u"zh" && lang != u"en")
        return;
    _state.lang = lang;
    _state.ws.prefs.language = lang;
    // The rail takes its new width before any text changes.
    _refresh_rail_language_width();
    retranslate();
    _sync_rail_button();
    // Labels differ in width between languages, so the bars are fitted again once the new texts
    // are in place.
    _apply_density();
    save_workspace();
}

// ---- Theme ------------------------------------------------------------------------

void MainWindow::set_theme(const QString& requested, bool animate)
{
    // Anything but "light" becomes dark, so an unknown stored name still gives a valid theme.
    const QString theme = requested == u"light" ? QStringLiteral("light") : QStringLiteral("dark");
    // _painted is false until the first call, which therefore paints even when the theme equals
    // the stored one.
    if (_painted && theme == _state.ws.prefs.theme)
        return;
    QPixmap before;
    // The picture must be taken before the theme changes. It stays null when nothing is animated,
    // and then there is no fade.
    if (animate && _painted && isVisible() && dur(SLOW) != 0)
        before = grab();
    _state.ws.prefs.theme = theme;
    _painted = true;
    _paint_theme();
    if (!before.isNull())
        _cross_fade(before);
    view_dirty = true;
    save_soon();
}

void MainWindow::_cross_fade(const QPixmap& before)
{
    // The old look lies over the new one and fades out.
    auto* picture = new QLabel(this);
    picture->setPixmap(before);
    picture->setGeometry(rect());
    // Clicks pass through the fading picture, so the window can be used during the transition.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* effect = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", picture);
    fade->setDuration(dur(SLOW));
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(curve_exit());
    // The effect and the animation are children of the picture, so deleting it removes all three.
    connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}

void MainWindow::_paint_theme()
{
    const WindowTree& t = _tree;
    // Must come first: tokens() gives the colours of the active theme, and everything below is
    // painted from them.
    set_active(_state.ws.prefs.theme);
    const Tokens& k = tokens();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(qss(_state.ws.prefs.theme, _font_family));
        // The palette carries the same tokens to whatever is drawn from palette roles and not from
        // the style sheet.
        QPalette palette;
        const std::pair<QPalette::ColorRole, QColor> roles[] = {
            {QPalette::Window, k.canvas},
            {QPalette::WindowText, k.fg},
            {QPalette::Base, k.field},
            {QPalette::AlternateBase, k.raised},
            {QPalette::Text, k.fg},
            {QPalette::Button, k.canvas},
            {QPalette::ButtonText, k.fg},
            {QPalette::Highlight, k.selection},
            {QPalette::HighlightedText, k.fg},
            {QPalette::ToolTipBase, k.raised},
            {QPalette::ToolTipText, k.fg},
        };
        for (const auto& [role, color] : roles)
            palette.setColor(role, color);
        QApplication::setPalette(palette);
    }
    // These lines have the colour written into their own style sheets, so a new application sheet
    // would not change them.
    const QString line = QStringLiteral("background: %1; border: none;").arg(k.line.name());
    for (QFrame* separator : t.top_bar->findChildren<QFrame*>(QStringLiteral("toolSep")))
        separator->setStyleSheet(line);
    t.macro_edge->setStyleSheet(line);
    t.macro_rule->setStyleSheet(line);
    t.macro_host->setStyleSheet(QStringLiteral("#macroHost { background: %1; }").arg(k.canvas.name()));

    _apply_window_frame();
    _apply_icons();
    t.tabs->restyle();
    _send->restyle();
    t.hex_box->update();
    // Setting a widget's style sheet polishes it again even when the text is
    // the same, and the reader's font is the whole document's.
    const QString reader_sheet =
        QStringLiteral("#reader { font-size: %1pt; }").arg(_state.ws.prefs.reader_font_size);
    if (t.reader->styleSheet() != reader_sheet)
        t.reader->setStyleSheet(reader_sheet);
    t.find_frame->restyle();
    t.empty_sessions->restyle();
    t.empty_reader->restyle();
    t.banner->restyle();
    t.toast->restyle();
    // The parts follow the shell, and the dialogs after them, so a dialog open during the change
    // takes the new theme too.
    _walk_theme();
    for (AppDialog* dialog : findChildren<AppDialog*>())
        dialog->polish();
    for (SessionDialog* dialog : findChildren<SessionDialog*>())
        dialog->polish();
    for (SettingsPage* page : findChildren<SettingsPage*>())
        page->polish();
    for (AboutDialog* about : findChildren<AboutDialog*>())
        about->polish();
    // A scrim already on screen gets the strength for the new theme; a hidden one gets it in
    // show_scrim.
    if (t.modal_scrim->isVisible())
        t.modal_scrim->show_amount(scrim_opacity(DARK_SCRIM_AMOUNT));
    update();
}

void MainWindow::_walk_theme()
{
    // The window's parts restyle here, after the shell's own widgets.
    _capture->restyle();
    rebuild_rows();
    rebuild_tabs();
    form->restyle();
    _paint_macros();
    _update_status();
}

// ---- Fonts ------------------------------------------------------------------------

void MainWindow::apply_font(const QString& family)
{
    // An empty family falls back to a choice based on the stored preference. The preference itself
    // is not written here.
    _font_family = family.isEmpty() ? choose_font(_state.ws.prefs.font_family) : family;
    _tree.reader->setFont(mono_font(_font_family, _state.ws.prefs.reader_font_size));
    if (_send_input)
        _send_input->setFont(mono_font(_font_family, SEND_FONT_SIZE));
    // The application style sheet contains the font family, so it has to be built again.
    _paint_theme();
    view_dirty = true;
}

void MainWindow::apply_ui_font(const QString& requested)
{
    const QString family = choose_ui_font(requested);
    // Compares the family that was resolved, not the one requested, so two requests with the same
    // outcome do not repeat the costly walk.
    if (family == _ui_font_family)
        return;
    _ui_font_family = family;
    set_ui_font(family);
    QApplication::setFont(chrome_font(14));
    // Every widget keeps its size and weight in the new families; the
    // content views keep the content font.
    const QStringList families = chrome_families();
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (within(widget, _tree.reader) || within(widget, _send_input))
            continue;
        // Works on a copy of the widget's font and replaces just the families, which is what
        // preserves its size and weight.
        QFont font = widget->font();
        font.setFamilies(families);
        widget->setFont(font);
    }
    // findChildren does not return the window itself, so its own font is set separately.
    QFont own = font();
    own.setFamilies(families);
    setFont(own);
    _paint_theme();
    retranslate();
    // These widths depend on measured text, so they are taken after both the new font and the new
    // texts are in place.
    for (SettingsChoice* choice : findChildren<SettingsChoice*>())
        choice->_sync_width();
    for (SessionChoice* choice : findChildren<SessionChoice*>())
        choice->_sync_width();
    for (SettingsPage* page : findChildren<SettingsPage*>()) {
        // The rows are laid out first, because the page is then refitted around them.
        for (SettingsRow* row : page->rows())
            row->relayout();
        page->refit();
    }
    for (SessionDialog* dialog : findChildren<SessionDialog*>())
        dialog->_fit();
    // Each dialog is given the language it already has, so its wording stays the same.
    for (AboutDialog* about : findChildren<AboutDialog*>())
        about->retranslate(about->lang());
}

// ---- Icons and keep on top ------------------------------------------------------

void MainWindow::_apply_icons()
{
    _refresh_find_icon();
    for (ChromeButton* button : findChildren<ChromeButton*>())
        button->restyle();
    // Both icons depend on state, the pin's on its check and the rail button's on the rail, so
    // they are chosen after the general restyle.
    _sync_pin_icon();
    _sync_rail_button();
}

void MainWindow::_sync_pin_icon()
{
    _tree.pin_btn->set_icon_name(_tree.pin_btn->isChecked() ? QStringLiteral("pin")
                                                            : QStringLiteral("pin-off"));
}

// Sets the flag while keeping the window's place and state. Qt hides a window whose flags change,
// so visibility, state and geometry are read first and put back afterwards. With persist the
// window is shown and the choice saved; without it a hidden window is not shown by the plain path
// at the end.
void MainWindow::set_on_top(bool enabled, bool persist)
{
    _state.ws.prefs.always_on_top = enabled;
    {
        // setChecked emits toggled; blocking it keeps this update from passing for a click when
        // the change came from the menu.
        const QSignalBlocker quiet(_tree.pin_btn);
        _tree.pin_btn->setChecked(enabled);
    }
    _sync_pin_icon();

    Qt::WindowFlags flags = Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                            | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint
                            | Qt::FramelessWindowHint;
    if (enabled)
        flags |= Qt::WindowStaysOnTopHint;
    const bool visible = isVisible();
    const Qt::WindowStates states = windowState();
    // For a maximized, minimized or full-screen window the current geometry is not the one to
    // return to, so the normal one is kept instead.
    const QRect geometry = states & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)
                               ? normalGeometry()
                               : this->geometry();
    const bool minimized_from_maximized = states.testFlag(Qt::WindowMinimized)
                                          && states.testFlag(Qt::WindowMaximized);
    if (minimized_from_maximized && (visible || persist))
        showNormal();
    // Equal flags are left alone, which spares the window being hidden and shown for nothing.
    if (flags != windowFlags()) {
        setWindowFlags(flags);
        // The state is cleared first, so the geometry set next becomes that of the normal window.
        setWindowState(Qt::WindowNoState);
        if (visible && geometry.isValid())
            setGeometry(geometry);
    }
    // Minimizing after maximizing rebuilds the double state, so that restoring the window from the
    // taskbar brings it back maximized.
    if (minimized_from_maximized) {
        showMaximized();
        showMinimized();
    } else {
        setWindowState(states);
        if (visible || persist)
            show();
    }
    if (persist)
        save_soon();
}

// ---- Edit menus -------------------------------------------------------------------

void MainWindow::_reader_menu(const QPoint& point)
{
    QTextEdit* reader = _tree.reader;
    const bool selection = reader->textCursor().hasSelection();
    const ViewWindow* view = _state.ws.current_window_id ? _state.ws.window(*_state.ws.current_window_id)
                                                         : nullptr;
    // Built anew for each opening, so what is enabled reflects the selection, the document and the
    // records at that moment.
    auto* menu = new EditorMenu(reader, _state.lang);
    menu->add_command(
        QStringLiteral("copy"), QStringLiteral("copy"), [reader] { reader->copy(); }, selection,
        QStringLiteral("Ctrl+C"));
    menu->add_command(
        QStringLiteral("select_all"), QStringLiteral("select-all"), [reader] { reader->selectAll(); },
        !reader->document()->isEmpty(), QStringLiteral("Ctrl+A"));
    menu->addSeparator();
    // Enabled by the view's records and not by the reader's text, since clearing works on the
    // current view.
    menu->add_command(
        QStringLiteral("clear_view"), QStringLiteral("eraser"), [this] { reader_tools->clear_current(); },
        view && !view->records.empty(), QStringLiteral("Ctrl+L"));
    menu->add_command(QStringLiteral("zoom_reset"), QStringLiteral("refresh-cw"),
                      [this] { _reset_reader_size(); }, true, {},
                      {{"size", QString::number(CONTENT_FONT_DEFAULT)}});
    _open_menu(menu, reader, point);
}

void MainWindow::_send_menu(const QPoint& point)
{
    QPlainTextEdit* input = _send_input;
    if (!input)
        return;
    // Gates the commands that change the text. Copy and select all do not depend on it, so they
    // still work in a read-only input.
    const bool editable = !input->isReadOnly() && input->isEnabled();
    const bool selection = input->textCursor().hasSelection();
    QTextDocument* document = input->document();
    auto* menu = new EditorMenu(input, _state.lang);
    menu->add_command(
        QStringLiteral("edit_undo"), QStringLiteral("undo"), [input] { input->undo(); },
        editable && document->isUndoAvailable(), QStringLiteral("Ctrl+Z"));
    menu->add_command(
        QStringLiteral("edit_redo"), QStringLiteral("redo"), [input] { input->redo(); },
        editable && document->isRedoAvailable(), QStringLiteral("Ctrl+Y"));
    menu->addSeparator();
    menu->add_command(
        QStringLiteral("edit_cut"), QStringLiteral("cut"), [input] { input->cut(); }, editable && selection,
        QStringLiteral("Ctrl+X"));
    menu->add_command(
        QStringLiteral("copy"), QStringLiteral("copy"), [input] { input->copy(); }, selection,
        QStringLiteral("Ctrl+C"));
    menu->add_command(
        QStringLiteral("edit_paste"), QStringLiteral("paste"), [input] { input->paste(); },
        editable && input->canPaste(), QStringLiteral("Ctrl+V"));
    // textCursor() returns a copy, yet removing text through it edits the document itself, and the
    // step can be undone.
    menu->add_command(
        QStringLiteral("edit_delete"), QStringLiteral("trash-2"),
        [input] { input->textCursor().removeSelectedText(); }, editable && selection);
    menu->addSeparator();
    menu->add_command(
        QStringLiteral("select_all"), QStringLiteral("select-all"), [input] { input->selectAll(); },
        !document->isEmpty(), QStringLiteral("Ctrl+A"));
    _open_menu(menu, input, point);
}

void MainWindow::_open_menu(EditorMenu* menu, QAbstractScrollArea* editor, const QPoint& point)
{
    // popup() returns at once, so the menu has to outlive this call; it deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    _last_menu = menu;
    // The point is relative to the viewport, not to the editor with its frame, so it is mapped
    // from there.
    menu->popup(editor->viewport()->mapToGlobal(point));
}

}  // namespace nv
