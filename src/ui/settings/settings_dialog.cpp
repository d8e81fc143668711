/*
 * Fills the settings rows from the host window and the workspace preferences and stores them again
 * when OK is pressed. The constructor adds the rows in two groups and keeps each under its text
 * key; retranslate then sets the texts and ends in _fill, which loads the values. Typing only
 * refreshes the notes of the time and lines rows. _apply tries the line count first, because a
 * refusal must leave the other preferences as they were, then stores and applies the rest and
 * closes the dialog.
 */
#include "ui/settings/settings_dialog.h"

#include "i18n.h"
#include "stream/timefmt.h"
#include "ui/appearance/fonts.h"
#include "ui/forms/settings_controls.h"
#include "ui/widgets/buttons.h"
#include "workspace/workspace.h"

#include <QSignalBlocker>

#include <array>
#include <limits>
#include <utility>

namespace nv {

namespace {

// One item of a choice: its data and the key of its text.
struct ChoiceItem {
    // Matched against the stored preference by findData and read back on OK: a string, or a bool
    // for BADGES.
    QVariant data;
    const char* key;
};

// Order matters in these lists: refill falls back on the first item when a stored value matches
// none of them.
const std::array<ChoiceItem, 2> LANGUAGES{
    {{QStringLiteral("zh"), "lang_zh"}, {QStringLiteral("en"), "lang_en"}}};
const std::array<ChoiceItem, 2> THEMES{
    {{QStringLiteral("dark"), "theme_dark"}, {QStringLiteral("light"), "theme_light"}}};
const std::array<ChoiceItem, 4> ZOOM_KEYS{{{QStringLiteral("ctrl"), "zoom_ctrl"},
                                           {QStringLiteral("alt"), "zoom_alt"},
                                           {QStringLiteral("shift"), "zoom_shift"},
                                           {QStringLiteral("off"), "zoom_off"}}};
const std::array<ChoiceItem, 2> BADGES{{{true, "direction_on"}, {false, "direction_off"}}};
const std::array<ChoiceItem, 3> MOTIONS{{{QStringLiteral("system"), "motion_system"},
                                         {QStringLiteral("reduce"), "motion_reduce"},
                                         {QStringLiteral("full"), "motion_full"}}};

// The rows whose note is a fixed scope text.
const std::array<std::pair<const char*, const char*>, 4> SCOPE_NOTES{
    {{"ui_font", "ui_font_scope"},
     {"font", "font_scope"},
     {"zoom_modifier", "zoom_scope"},
     {"direction_badges", "direction_scope"}}};

template <std::size_t N>
void refill(SettingsChoice* box, const std::array<ChoiceItem, N>& items, const QString& lang,
            const QVariant& start)
{
    box->clear();
    for (const ChoiceItem& item : items)
        box->addItem(nv::tr(lang, QString::fromLatin1(item.key)), item.data);
    // findData gives -1 for an unknown value, and max turns that into index 0. A stored zoom key
    // of "meta" would thus show as "ctrl".
    box->setCurrentIndex(std::max(0, box->findData(start)));
}

// Families are their own texts; the first one stands in for one not listed.
void refill_families(SettingsChoice* box, const QStringList& families, const QString& current)
{
    box->clear();
    for (const QString& family : families)
        box->addItem(family, family);
    // A family that is not in the list shows as the first one, and a later OK stores that first
    // one as the preference.
    box->setCurrentIndex(std::max(0, box->findData(current)));
}

// The data is invalid when the box has no current item; the fallback then stands in for it.
QString selected_text(const SettingsChoice* box, const QString& fallback)
{
    const QVariant data = box->currentData();
    return data.isValid() ? data.toString() : fallback;
}

// Shared by the preview and _apply, so an empty field is shown and stored as "%t.%N". White space
// is not trimmed: a single blank counts as a pattern of its own.
QString time_pattern(const QString& typed)
{
    return typed.isEmpty() ? DEFAULT_TIME_FORMAT.toString() : typed;
}

}  // namespace

SettingsDialog::SettingsDialog(SettingsHost& host, QWidget* parent)
    : SettingsPage(parent),
      win(host),
      lang_box(new SettingsChoice),
      theme_box(new SettingsChoice),
      ui_font_box(new SettingsChoice),
      font_box(new SettingsChoice),
      zoom_box(new SettingsChoice),
      direction_box(new SettingsChoice),
      reduce_box(new SettingsChoice),
      time_edit(new SettingsField(SettingsField::Kind::Text)),
      max_lines(new SettingsField(SettingsField::Kind::Number))
{
    reduce_box->setObjectName(QStringLiteral("reduceMotion"));
    // Headings start empty, as row names do; retranslate supplies both.
    _interface_group = add_group({});
    _add(QStringLiteral("language"), lang_box);
    _add(QStringLiteral("theme"), theme_box);
    _add(QStringLiteral("ui_font"), ui_font_box);
    _add(QStringLiteral("font"), font_box);
    _add(QStringLiteral("zoom_modifier"), zoom_box);
    _add(QStringLiteral("direction_badges"), direction_box);
    _add(QStringLiteral("reduce_motion"), reduce_box);
    _log_group = add_group({});
    _add(QStringLiteral("time_format"), time_edit);
    _add(QStringLiteral("max_lines"), max_lines);

    // Connected before the first fill, whose setText calls may already run these slots. Both look
    // up their row, so the rows must exist by now.
    connect(time_edit, &QLineEdit::textChanged, this, &SettingsDialog::_refresh_preview);
    connect(max_lines, &QLineEdit::textChanged, this, &SettingsDialog::_sync_line_error);
    // OK checks and applies first; only a successful apply accepts.
    disconnect(ok_btn, &QAbstractButton::clicked, this, nullptr);
    connect(ok_btn, &QAbstractButton::clicked, this, &SettingsDialog::_apply);

    retranslate();
    order_focus({lang_box, theme_box, ui_font_box, font_box, zoom_box, direction_box, reduce_box, time_edit,
                 max_lines, cancel_btn, ok_btn});
}

// The key is both the text key of the row's name and the handle for row(). Callers of row() use
// the result at once, so a key they pass must be one added here.
SettingsRow* SettingsDialog::_add(const QString& key, QWidget* control)
{
    SettingsRow* added = add_row(control);
    _named.insert(key, added);
    return added;
}

void SettingsDialog::retranslate()
{
    const QString lang = win.lang();
    const bool zh = lang == u"zh";
    set_title(nv::tr(lang, QStringLiteral("settings_title")));
    _interface_group->set_text(zh ? QStringLiteral("界面") : QStringLiteral("Interface"));
    _log_group->set_text(zh ? QStringLiteral("记录") : QStringLiteral("Log"));
    for (auto it = _named.cbegin(); it != _named.cend(); ++it)
        it.value()->set_name(nv::tr(lang, it.key()));
    for (const auto& [name, note] : SCOPE_NOTES)
        row(QString::fromLatin1(name))->set_note(nv::tr(lang, QString::fromLatin1(note)));
    cancel_btn->set_label(nv::tr(lang, QStringLiteral("cancel")));
    ok_btn->set_label(nv::tr(lang, QStringLiteral("ok")));
    refresh_chrome();
    // Choice items carry translated texts and must be rebuilt too. This reloads the stored values,
    // so edits not yet confirmed are replaced.
    _fill();
}

void SettingsDialog::_fill()
{
    const Prefs& prefs = win.ws()->prefs;
    const QString& items_lang = prefs.language;
    {
        // Clearing and refilling changes the current item several times; blocked, these boxes do
        // not announce that as a user's choice.
        const QSignalBlocker block_lang(lang_box);
        const QSignalBlocker block_ui_font(ui_font_box);
        const QSignalBlocker block_font(font_box);
        const QSignalBlocker block_motion(reduce_box);
        // A stored language other than "zh" selects English; likewise a theme other than "light"
        // selects dark below.
        refill(lang_box, LANGUAGES, items_lang,
               prefs.language == u"zh" ? QStringLiteral("zh") : QStringLiteral("en"));
        refill(theme_box, THEMES, items_lang,
               prefs.theme == u"light" ? QStringLiteral("light") : QStringLiteral("dark"));
        refill_families(ui_font_box, ui_font_choices(), win.ui_font_family());
        refill_families(font_box, font_choices(), win.font_family());
        refill(zoom_box, ZOOM_KEYS, items_lang, prefs.zoom_modifier);
        refill(direction_box, BADGES, items_lang, prefs.direction_badges);
        refill(reduce_box, MOTIONS, items_lang, prefs.reduce_motion);
        time_edit->setText(prefs.time_format);
        max_lines->setText(QString::number(prefs.max_lines));
    }
    // setText signals only when the text changes. After a mere language change these calls are
    // what renew the two notes.
    _refresh_preview();
    _sync_line_error();
}

void SettingsDialog::_refresh_preview()
{
    // The sample time is taken when the text changes or the page is filled; it does not tick on.
    const QString pattern = time_pattern(time_edit->text());
    row(QStringLiteral("time_format"))
        ->set_note(nv::tr(win.lang(), QStringLiteral("time_format_hint")) + u'\n'
                   + format_time(win.ws()->now(), pattern));
}

std::optional<std::int64_t> SettingsDialog::_parsed_lines() const
{
    const QString text = max_lines->text().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // toLongLong would accept a sign, so the characters are checked first: " 5000 " gives 5000,
    // while "-5" and "1,000" give no value.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool fits = false;
    // With digits alone left, overflow is the one way to fail: 9223372036854775808 comes back as
    // the type's maximum, which is one less.
    const std::int64_t value = text.toLongLong(&fits);
    // Too many digits for the type is still a number, just far out of range.
    return fits ? value : std::numeric_limits<std::int64_t>::max();
}

void SettingsDialog::_sync_line_error()
{
    const std::optional<std::int64_t> lines = _parsed_lines();
    SettingsRow* lines_row = row(QStringLiteral("max_lines"));
    // Both limits are themselves valid counts. Missing and out-of-range values share one message
    // here.
    if (lines && *lines >= MAX_LINES_MIN && *lines <= MAX_LINES_MAX)
        lines_row->set_note({});
    else
        lines_row->set_note(nv::tr(win.lang(), QStringLiteral("err_bad_max_lines")), true);
}

void SettingsDialog::_refuse_lines(const QString& text)
{
    SettingsRow* lines_row = row(QStringLiteral("max_lines"));
    lines_row->set_note(text, true);
    reveal_row(lines_row);
}

void SettingsDialog::_apply()
{
    const std::optional<std::int64_t> lines = _parsed_lines();
    if (!lines) {
        _refuse_lines(nv::tr(win.lang(), QStringLiteral("err_bad_max_lines")));
        return;
    }
    Workspace& ws = *win.ws();
    // Runs before any other preference is written, so a refusal returns with those untouched. An
    // overflowing entry arrives here as the type's maximum, not as a parse error.
    const OpResult kept = ws.set_max_lines(*lines);
    if (!kept.ok) {
        _refuse_lines(explain(win.lang(), kept));
        return;
    }
    row(QStringLiteral("max_lines"))->set_note({});

    win.set_language(selected_text(lang_box, QStringLiteral("zh")));
    // With no family selected, the stored preference and the font in use both stay as they are.
    if (const QVariant family = ui_font_box->currentData(); family.isValid()) {
        ws.prefs.ui_font_family = family.toString();
        win.apply_ui_font(ws.prefs.ui_font_family);
    }
    if (const QVariant family = font_box->currentData(); family.isValid()) {
        ws.prefs.font_family = family.toString();
        win.apply_font(ws.prefs.font_family);
    }
    ws.prefs.reduce_motion = selected_text(reduce_box, QStringLiteral("system"));
    ws.prefs.zoom_modifier = selected_text(zoom_box, QStringLiteral("ctrl"));
    win.reset_wheel_zoom();
    // Works from the preference, so reduce_motion has to be stored before this call.
    win.apply_motion();
    ws.prefs.time_format = time_pattern(time_edit->text());
    ws.prefs.direction_badges = direction_box->currentData().toBool();
    win.mark_view_dirty();
    win.set_theme(selected_text(theme_box, QStringLiteral("dark")));
    // Comes after the last preference is written, so that one save holds them all. The dialog
    // closes whatever the save returns, since reporting failures is the host's part.
    win.save_workspace();
    accept();
}

}  // namespace nv
