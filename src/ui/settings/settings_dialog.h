#pragma once
// The tool preferences dialog: interface language, theme, interface and
// content fonts, reader zoom key, direction badges, motion, the record time
// pattern and the lines kept per display window. It reads its values from
// the window and the workspace preferences when it opens and writes and
// applies them through the window only on a successful OK; cancel, or any
// other close, applies nothing. Built anew for every opening. GUI thread
// only.

#include "ui/forms/settings_page.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace nv {

class SettingsChoice;
class SettingsField;
class Workspace;

// What the dialog needs of its window, in the order it uses it.
class SettingsHost {
public:
    // The interface language code, for the dialog's own texts.
    virtual QString lang() const = 0;
    // The workspace whose preferences are read and written.
    virtual Workspace* ws() = 0;
    // The interface and content families in use.
    virtual QString ui_font_family() const = 0;
    virtual QString font_family() const = 0;
    // The window's and the preferences' language, retranslating the window
    // and saving; codes other than "zh" and "en" are ignored.
    virtual void set_language(const QString& code) = 0;
    // Nothing happens when the family already is the interface font; open
    // pages are laid out again.
    virtual void apply_ui_font(const QString& family) = 0;
    // The content font of the reader and the send input.
    virtual void apply_font(const QString& family) = 0;
    // Drops the carried remainder of a reader wheel-zoom gesture, so that the
    // next gesture starts afresh under a new zoom key.
    virtual void reset_wheel_zoom() = 0;
    // Reduced motion from the preference.
    virtual void apply_motion() = 0;
    // The reader is brought up to date on the window's next tick.
    virtual void mark_view_dirty() = 0;
    // Switches theme with the window's cross-fade; nothing when active.
    virtual void set_theme(const QString& theme) = 0;
    // Saves now; failures are the host's to report.
    virtual QStringList save_workspace() = 0;

protected:
    ~SettingsHost() = default;
};

// The default record time pattern, which an empty field stands for.
inline constexpr QStringView DEFAULT_TIME_FORMAT = u"%t.%N";

class SettingsDialog : public SettingsPage {
    Q_OBJECT

public:
    SettingsDialog(SettingsHost& host, QWidget* parent = nullptr);

    // Every text in the host's language, then the controls refilled.
    void retranslate();
    // Loads every control from the host and its preferences.
    void _fill();
    // The time row's note: the hint and the current time in the typed
    // pattern.
    void _refresh_preview();
    // The lines typed: decimal digits, white space around them ignored.
    std::optional<std::int64_t> _parsed_lines() const;
    // The lines row's error note while the text is not a valid count.
    void _sync_line_error();
    // Writes and applies everything, or stays open with the lines row's
    // error showing.
    void _apply();

    // The row of a row-name key.
    SettingsRow* row(const QString& key) const { return _named.value(key); }

    SettingsHost& win;
    SettingsChoice* const lang_box;
    SettingsChoice* const theme_box;
    SettingsChoice* const ui_font_box;
    SettingsChoice* const font_box;
    SettingsChoice* const zoom_box;
    SettingsChoice* const direction_box;
    SettingsChoice* const reduce_box;
    SettingsField* const time_edit;
    SettingsField* const max_lines;

private:
    SettingsRow* _add(const QString& key, QWidget* control);
    void _refuse_lines(const QString& text);

    QHash<QString, SettingsRow*> _named;
    SettingsHeading* _interface_group = nullptr;
    SettingsHeading* _log_group = nullptr;
};

}  // namespace nv
