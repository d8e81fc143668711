// Screenshots of the session form and the window log form in their pages, in
// both themes and both languages, for people to look at (gallery/*.png).
#include "gallery.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/sessions/session_form.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "workspace/types.h"

#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Each test builds a fresh SessionDialog, mounts a form made for the current language, titles the
// page and buttons through label, and loads sample data. States and error notes are set after
// load, because a load removes notes. The page is then presented and must be exposed before focus
// is placed and pictures are saved.
class SessionFormGallery : public test::GalleryTest {
protected:
    void label(SessionDialog& page, const char* title) const
    {
        page.set_title(t(title));
        page.delete_btn->set_label(t("delete_session"));
        page.cancel_btn->set_label(t("cancel"));
        page.ok_btn->set_label(t("save_changes"));
    }
};

TEST_P(SessionFormGallery, SessionForm)
{
    SessionDialog page;
    auto* form = new SessionForm(lang);
    page.mount(form);
    label(page, "edit_session");
    // The name holds markup so that a picture reveals text drawn as rich text. The port matches
    // the second entry below, and the differing codec and log_codec bring up the charset note.
    const Json fields{{"name", "<b>Bench</b> & <img src=x>"},
                      {"color", "#E53935"},
                      {"port", "/dev/ttyUSB1"},
                      {"window_id", "w1"},
                      {"flow", "hardware"},
                      {"codec", "utf-8"},
                      {"log_codec", "gbk"},
                      {"line_mode", "none"}};
    const QList<PortEntry> ports{{u"/dev/ttyUSB0"_s, u"USB Serial & <i>Co</i> adapter"_s, u"busy"_s},
                                 {u"/dev/ttyUSB1"_s, u"CP2102 USB to UART Bridge Controller"_s, u"ours"_s}};
    form->load(fields, ports, {{u"w1"_s, u"一"_s}, {u"w2"_s, u"二"_s}}, true);
    form->set_draft(false);
    form->set_logging(false);
    form->set_error(u"name"_s, t("err_dup_name"));
    form->set_error(u"idle_ms"_s, t("err_bad_idle"));
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Focus is set after the window is exposed, so the picture includes the focused look of the
    // field.
    form->name->setFocus();
    save(page, "session-form-page");
    save(*form, "session-form");
    page.hide();
}

TEST_P(SessionFormGallery, WindowLogForm)
{
    SessionDialog page;
    page.delete_btn->hide();
    auto* form = new WindowLogForm(lang);
    page.mount(form);
    label(page, "menu_window_log");
    ViewWindow window;
    // The folder alone is set; the other log settings keep what a new ViewWindow holds.
    window.wlog_dir = u"/home/user/logs"_s;
    form->load(window);
    // While logging, the stop button is enabled and the start button is not.
    form->set_logging(true);
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    form->log_pattern->setFocus();
    save(page, "window-log-page");
    page.hide();
}

NV_GALLERY_LOOKS(Shots, SessionFormGallery);

}  // namespace
}  // namespace nv
