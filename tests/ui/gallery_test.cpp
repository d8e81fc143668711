// Screenshots of the notices, dialogs, menus, field frames and view tabs in
// both themes and both languages, for people to look at (gallery/*.png).
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/tab_strip.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Takes pictures of the notices, fields, dialog, menus and view tabs, once for each theme and
// language. The fixture turns the test parameter into a Shot, sets motion, interface font and
// style sheet for the whole process, and undoes them afterwards. Each test builds its widgets on a
// panel or as windows, waits until they are shown and calls save, which handles pending events
// before it grabs. Several tests go on changing the same widgets between saves, so the order of
// the steps decides what each picture shows.
struct Shot {
    QString theme;
    QString lang;
};

class Gallery : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    void SetUp() override
    {
        shot = {QString::fromLatin1(GetParam().first), QString::fromLatin1(GetParam().second)};
        // Motion is off before the first widget exists, so a grab does not catch one halfway
        // through an animation.
        set_reduced(true);
        set_ui_font(choose_ui_font());  // as the main window starts
        test::apply_theme(shot.theme);
    }
    // These settings belong to the process, not to the test, and would otherwise carry over into
    // whatever runs next.
    void TearDown() override
    {
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
        set_reduced(false);
    }
    QString t(const char* key, const TextArgs& args = {}) const { return tr(shot.lang, key, args); }
    void save(QWidget& widget, const char* name)
    {
        // Lets pending layout, polish and deferred work finish first; a grab taken straight after
        // a change could show the old geometry.
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::save_gallery(widget, QString::fromLatin1(name), shot.theme, shot.lang).isEmpty());
    }
    // A surface the application style sheet paints, as in the main window:
    // "central" in the window colour, "readerWell" in the reader's.
    static void surface(QWidget& widget, const char* object_name)
    {
        widget.setObjectName(QString::fromLatin1(object_name));
        widget.setAttribute(Qt::WA_StyledBackground, true);
    }

    Shot shot;
};

TEST_P(Gallery, Notices)
{
    QWidget panel;
    panel.resize(560, 240);
    surface(panel, "central");
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* banner = new FaultBanner;
    layout->addWidget(banner);
    auto* reader = new QWidget;
    surface(*reader, "readerWell");
    layout->addWidget(reader, 1);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The tags and the ampersand in the message show in the picture whether the banner draws them
    // literally.
    banner->present(t("err_port_in_use") + QStringLiteral(" — COM3 <b>x</b> & <img>"));
    banner->close_btn()->setToolTip(t("close"));
    auto* toast = new Toast(reader);
    toast->present(t("find_none"));
    auto* compact = new Toast(reader);
    compact->present(t("copy"), true);
    // Moved to the corner so that it does not cover the other notice, which is placed separately
    // below.
    compact->move(12, 12);
    // As the owner does whenever the reader area resizes.
    QCoreApplication::processEvents();
    toast->place();
    save(panel, "notices");

    Scrim* scrim = new Scrim(reader);
    // The scrim is a child of the reader but in no layout, so it has to be given the reader's size
    // by hand.
    scrim->setGeometry(reader->rect());
    scrim->show_amount(scrim_opacity(0.45));
    save(panel, "scrim");
}

TEST_P(Gallery, FieldsAndSmallWidgets)
{
    QWidget panel;
    panel.resize(360, 330);
    surface(panel, "central");
    auto* layout = new QVBoxLayout(&panel);
    auto* shell_edit = new QLineEdit(t("find"));
    layout->addWidget(new FieldShell(shell_edit));
    auto* focused_edit = new QLineEdit(QStringLiteral("COM3"));
    // The second frame shows the focused look and the third the alert look; only one widget can
    // have the focus, so the alert frame is seen without it.
    layout->addWidget(new FocusFrame(focused_edit));
    auto* alert = new FocusFrame(new QLineEdit(t("find_none")));
    alert->set_alert(true);
    layout->addWidget(alert);
    auto* label = new ElideLabel;
    label->set_full(QStringLiteral("<b>x</b> & <img src=x> ") + t("empty_reader_hint"));
    layout->addWidget(label);
    auto* dots = new QHBoxLayout;
    // Walks over pointers to members of Tokens, so each dot takes its colour from the theme that
    // is active in this run.
    for (const QColor Tokens::*color : {&Tokens::connected, &Tokens::fail, &Tokens::faint}) {
        auto* dot = new Dot;
        dot->set_color(hex(tokens().*color));
        dots->addWidget(dot);
    }
    dots->addStretch(1);
    layout->addLayout(dots);
    auto* empty = new EmptyState(QStringLiteral("terminal"), true, true);
    empty->title()->setText(t("empty_reader_title"));
    empty->hint()->setText(t("empty_reader_hint"));
    empty->button()->set_label(t("new_window"));
    layout->addWidget(empty);
    // The window has to be active before setFocus, or the frame would be saved without its focused
    // look.
    ASSERT_TRUE(test::show_active(panel));
    focused_edit->setFocus();
    save(panel, "fields");
}

TEST_P(Gallery, DialogAndMenus)
{
    QWidget host;
    AppDialog dialog(&host);
    dialog.setFixedWidth(400);
    dialog.title_label()->setText(t("delete_session"));
    auto* body = new QLabel(t("delete_confirm", {{QStringLiteral("name"), test::MARKUP_NAME}}));
    // A QLabel guesses by default whether its text is rich text. The name put into this sentence
    // contains markup, so the format is fixed to plain text to show it literally.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    dialog.body()->addWidget(body);
    dialog.cancel_btn()->set_label(t("cancel"));
    dialog.ok_btn()->set_label(t("delete_session"));
    dialog.set_danger(true);
    // show() returns at once, while exec() would block the test until someone closed the dialog.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    save(dialog, "dialog");
    dialog.done(QDialog::Rejected);

    QWidget editor;
    EditorMenu menu(&editor, shot.lang);
    // The commands are never triggered here, so their callbacks stay empty.
    menu.add_command(QStringLiteral("copy"), QStringLiteral("copy"), {}, false, QStringLiteral("Ctrl+C"));
    menu.add_command(QStringLiteral("select_all"), QStringLiteral("select-all"), {}, true,
                     QStringLiteral("Ctrl+A"));
    menu.addSeparator();
    menu.add_command(QStringLiteral("clear_view"), QStringLiteral("eraser"), {});
    // popup() returns at once, unlike exec(), so the test can wait for the menu and grab it.
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    save(menu, "editor-menu");
    menu.hide();

    TabStrip strip;
    strip.set_menu_labels(t("rename_window"), t("close"), t("close"), t("menu_window_log"));
    // make_menu takes the index of a tab, so the strip needs a model with at least one tab first.
    // The strip itself is never shown.
    strip.set_model({QStringLiteral("COM3")}, 0, {true}, {});
    // The test owns the returned menu. It is declared after the strip and so is destroyed before
    // it.
    std::unique_ptr<RoundedMenu> tab_menu(strip.make_menu(0));
    tab_menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tab_menu.get()));
    save(*tab_menu, "tab-menu");
}

TEST_P(Gallery, ViewTabs)
{
    QWidget panel;
    surface(panel, "central");
    panel.resize(640, 40);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* strip = new TabStrip;
    layout->addWidget(strip);
    strip->set_menu_labels(t("rename_window"), t("close"), t("close"), t("menu_window_log"));
    strip->new_btn()->set_label(t("new_window"));
    const QStringList names{QStringLiteral("COM3"), t("new_window"), test::MARKUP_NAME,
                            QStringLiteral("A display window with a very long name")};
    // Four names go with four flags, and index 1 is the current tab. The names include one with
    // markup and one too long for a tab, to show how each is drawn.
    strip->set_model(names, 1, {false, true, true, true}, {});
    ASSERT_TRUE(test::show_active(panel));
    strip->tab(1)->setFocus();  // the keyboard focus look of a tab
    save(panel, "tabs");

    // The handler answers each rename with an error text, so Return does not finish the rename:
    // the editor stays open with the error, which is what the picture shows.
    strip->set_rename_handler([this](int, const QString&) { return t("err_window_limit"); });
    strip->start_rename(2);
    QTest::keyClick(strip->tab(2)->editor(), Qt::Key_Return);
    save(panel, "tabs-rename-error");
    // Leaves the rename, so that the next picture shows plain tabs again.
    QTest::keyClick(strip->tab(2)->editor(), Qt::Key_Escape);

    // The same four tabs get 330 px instead of 640, about half the width. The events are handled
    // here so that the strip has settled into the new size.
    panel.resize(330, 40);
    QCoreApplication::processEvents();
    save(panel, "tabs-overflow");
}

// Four tests in four looks make sixteen runs.
NV_GALLERY_LOOKS(Shots, Gallery);

}  // namespace
}  // namespace nv
