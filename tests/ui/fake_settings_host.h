/*
 * Stands in for the application window behind the settings dialog, so a test can drive the dialog
 * and then read what it asked for. The getters answer from public fields that a test can set. The
 * setters only append to `calls` and leave those fields alone: `lang()` still gives the old code
 * after `set_language`. Changes made directly through `ws()` leave no entry in the log.
 */
#pragma once
// A window for the preferences dialog: it owns a workspace on a fixed clock,
// counts its dimming and logs every call the dialog makes, in order, with
// its argument.

#include "ui/settings/settings_dialog.h"
#include "ui/widgets/dialogs.h"
#include "workspace/workspace.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace nv::test {

// 2026-03-15 08:05:09.123456 at UTC+8.
inline WallTime fixed_settings_time()
{
    return wall_time_from_fields({2026, 3, 15, 8, 5, 9, 123456}, 8 * 3600);
}

class FakeSettingsHost : public QWidget, public SettingsHost, public ScrimHost {
public:
    explicit FakeSettingsHost(const QString& window_lang = QStringLiteral("zh"))
        : workspace([] { return fixed_settings_time(); }), window_lang(window_lang)
    {
        resize(1120, 720);
    }

    QString lang() const override { return window_lang; }
    Workspace* ws() override { return &workspace; }
    QString ui_font_family() const override { return ui_family; }
    QString font_family() const override { return content_family; }
    void set_language(const QString& code) override { calls << QStringLiteral("set_language ") + code; }
    void apply_ui_font(const QString& family) override { calls << QStringLiteral("apply_ui_font ") + family; }
    void apply_font(const QString& family) override { calls << QStringLiteral("apply_font ") + family; }
    void reset_wheel_zoom() override { calls << QStringLiteral("reset_wheel_zoom"); }
    // Logs the preference as it stands at the call, which shows whether the dialog stored the new
    // value first.
    void apply_motion() override { calls << QStringLiteral("apply_motion ") + workspace.prefs.reduce_motion; }
    void mark_view_dirty() override { calls << QStringLiteral("mark_view_dirty"); }
    void set_theme(const QString& theme) override { calls << QStringLiteral("set_theme ") + theme; }
    QStringList save_workspace() override
    {
        calls << QStringLiteral("save_workspace");
        return {};
    }
    // The count is a balance: 0 once each show has its hide, negative after one hide too many.
    void show_scrim() override { ++scrims; }
    void hide_scrim() override { --scrims; }

    Workspace workspace;
    QString window_lang;
    QString ui_family;
    QString content_family;
    QStringList calls;
    int scrims = 0;
};

}  // namespace nv::test
