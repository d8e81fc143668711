// What the preferences dialog applies through the window: language, fonts,
// theme and the reader's wheel-zoom state.
#include "ui/window/main_window.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/forms/settings_page.h"
#include "ui/widgets/direction_reader.h"

#include <QApplication>

namespace nv {

void MainWindow::set_language(const QString& code)
{
    if (code != u"zh" && code != u"en")
        return;
    _state.lang = code;
    _state.ws.prefs.language = code;
    // The rail takes its new limits before any text changes width.
    _refresh_rail_language_width();
    setWindowTitle(nv::tr(code, QStringLiteral("app_title")));
    _sync_rail_button();
    view_dirty = true;
    _apply_density();
    save_workspace();
}

void MainWindow::apply_ui_font(const QString& family)
{
    if (family == _ui_font_family)
        return;
    _ui_font_family = family;
    set_ui_font(family);
    QApplication::setFont(chrome_font(14));
    _paint_theme(active_theme());
    for (SettingsPage* page : findChildren<SettingsPage*>()) {
        for (SettingsRow* row : page->rows())
            row->relayout();
        page->refresh_chrome();
        page->refit();
    }
    _apply_density();
}

void MainWindow::apply_font(const QString& family)
{
    _font_family = family;
    _refont_reader();
    _paint_theme(active_theme());
    view_dirty = true;
}

void MainWindow::reset_wheel_zoom() { _wheel_zoom_state.reset(); }

void MainWindow::set_theme(const QString& theme)
{
    if (theme == active_theme())
        return;
    _state.ws.prefs.theme = theme;
    _paint_theme(theme);
    _sync_rail_button();
    save_soon();
}

}  // namespace nv
