// Screenshots of the settings page in both themes and both languages, for
// people to look at (gallery/settings-*.png).
#include "fake_settings_host.h"
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/forms/settings_controls.h"
#include "ui/forms/settings_page.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widgets/buttons.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Fixture for pictures of the settings kit. The first test lays out a page by hand from bare
// controls, the second opens the real dialog on a fake host. Both wait for an active window before
// focusing, because a focus ring shows only there, and each saves a picture after every change of
// state.
class SettingsGallery : public test::GalleryTest {
protected:
    // Builds one choice row from text keys. The box is returned so that a test can focus it or
    // open its menu later.
    SettingsChoice* choice(SettingsPage& page, const char* name, const char* note,
                           std::initializer_list<const char*> items)
    {
        auto* box = new SettingsChoice;
        for (const char* item : items)
            box->addItem(t(item));
        SettingsRow* row = page.add_row(box);
        row->set_name(t(name));
        // An empty string, not null, means no note; the pointer is read here without a check.
        if (*note)
            row->set_note(t(note));
        return box;
    }
};

TEST_P(SettingsGallery, PreferencesPage)
{
    SettingsPage page;
    page.set_title(t("settings_title"));
    page.add_group(lang == u"zh" ? QStringLiteral("界面") : QStringLiteral("Interface"));
    SettingsChoice* language = choice(page, "language", "", {"lang_zh", "lang_en"});
    choice(page, "theme", "", {"theme_dark", "theme_light"});
    auto* ui_font = new SettingsChoice;
    // The ampersand and the tags must show as typed, not as a mnemonic or bold text, and the long
    // name tests the width limit.
    ui_font->addItem(QStringLiteral("Microsoft YaHei UI & <b>Sans</b> with a long family name"));
    page.add_row(ui_font)->set_name(t("ui_font"));
    page.rows().back()->set_note(t("ui_font_scope"));
    choice(page, "zoom_modifier", "zoom_scope", {"zoom_ctrl", "zoom_alt", "zoom_shift", "zoom_off"});
    choice(page, "direction_badges", "direction_scope", {"direction_on", "direction_off"});
    choice(page, "reduce_motion", "", {"motion_system", "motion_reduce", "motion_full"});
    page.add_group(lang == u"zh" ? QStringLiteral("记录") : QStringLiteral("Log"));
    auto* time = new SettingsField;
    time->setText(QStringLiteral("%t.%N"));
    SettingsRow* time_row = page.add_row(time);
    time_row->set_name(t("time_format"));
    // The line break puts the sample time on a note line of its own below the hint.
    time_row->set_note(t("time_format_hint") + QStringLiteral("\n12:34:56.789"));
    auto* lines = new SettingsField(SettingsField::Kind::Number);
    lines->setText(QStringLiteral("499"));
    SettingsRow* lines_row = page.add_row(lines);
    lines_row->set_name(t("max_lines"));
    page.cancel_btn->set_label(t("cancel"));
    page.ok_btn->set_label(t("ok"));
    page.refresh_chrome();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    language->setFocus();
    save(page, "settings-page");

    lines->setFocus();
    // The page itself checks nothing, so the error is set by hand here. In the dialog test below
    // it is OK that refuses the value.
    lines_row->set_note(t("err_bad_max_lines"), true);
    // Revealing a focused row with an error waits for the next event loop turn, so one turn must
    // pass before the picture.
    QTest::qWait(0);
    save(page, "settings-page-error");

    QTest::keyClick(language, Qt::Key_Space);
    ASSERT_TRUE(language->menu_open());
    // The menu is a window of its own and would be missing from a picture of the page.
    save(*language->menu(), "settings-menu");
    language->menu()->close();
    page.ok_btn->setFocus();
    save(*page.footer, "settings-footer-focus");
    page.hide();
}

// The preferences dialog as the window opens it, then refusing a count.
TEST_P(SettingsGallery, PreferencesDialog)
{
    test::FakeSettingsHost host(lang);
    // The host is filled in before the dialog is built on it.
    host.workspace.prefs.language = lang;
    host.workspace.prefs.theme = theme;
    host.ui_family = choose_ui_font();
    host.content_family = choose_font();
    SettingsDialog dialog(host, &host);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    dialog.lang_box->setFocus();
    save(dialog, "settings-dialog");

    dialog.time_edit->setText(QString());
    dialog.max_lines->setText(QStringLiteral("499"));
    QTest::mouseClick(dialog.ok_btn, Qt::LeftButton);
    // Still being open shows that OK was refused; an accepted dialog would be gone before the
    // picture.
    ASSERT_TRUE(dialog.isVisible());
    save(dialog, "settings-dialog-refused");
    dialog.reject();
}

// The TEST_P bodies above run only through an instantiation like this one.
NV_GALLERY_LOOKS(Shots, SettingsGallery);

}  // namespace
}  // namespace nv
