// Screenshots of the string menus and their edit dialog in both themes and
// both languages, for people to look at (gallery/macro-*.png).
#include "gallery.h"
#include "macro_host.h"
#include "modal_steps.h"
#include "ui/macros/macro_edit_dialog.h"
#include "ui/macros/macro_menu.h"
#include "widget_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

class MacroGallery : public test::GalleryTest {};

// One pass through the menus takes five pictures. Each step builds on the state left by the one
// before, so the order matters.
TEST_P(MacroGallery, PanelAndEditor)
{
    test::FakeMacroWindow win;
    win.language = lang;
    // Added to the two groups the window starts with, which makes the four rows asserted below.
    // They go in before the menus are built and opened.
    win.workspace.macro_groups.push_back(MacroGroup{test::MARKUP_NAME, {}});
    win.workspace.macro_groups.push_back(MacroGroup{
        lang == u"zh" ? QStringLiteral("生产线诊断命令与固件升级") : QStringLiteral("Diagnostics"), {}});
    // Far too long for the menu, so the picture shows how a string is cut off.
    win.workspace.macro_groups[0].items.push_back(
        Macro{QStringLiteral("Long"),
              QStringLiteral("AT+CGDCONT=1,\"IP\",\"internet.example.com\",\"0.0.0.0\",0,0")});
    win.show();
    MacroMenus& menus = win.build();
    menus.toggle();
    ASSERT_EQ(menus.groups->row_widgets().size(), 4);
    // Opens the first group, which fills the second level; the hover and search steps below need
    // its rows.
    QTest::mouseClick(menus.groups->row_widgets()[0], Qt::LeftButton, {}, QPoint(20, 22));
    test::hover(*menus.strings->row_widgets()[1], true);
    menus.strings->search_row->field->setFocus();
    win.resize(win.width(), 560);
    // Lets the resize and the new layout take effect before the picture is taken.
    QCoreApplication::processEvents();
    save(*win.host, "macro-panel");

    menus.groups->search_row->field->setText(QStringLiteral("zzz"));
    // Both filters stay set from here on, so the edit button clicked further down belongs to the
    // first string that matches.
    menus.strings->search_row->field->setText(QStringLiteral("ati"));
    save(*win.host, "macro-panel-filtered");

    test::when_modal<MacroEditDialog>([this](MacroEditDialog& d) {
        // An empty string makes the save fail, so the note is in the picture. The focus then moves
        // to the name field.
        d.body_row->field->clear();
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        d.name_row->field->setFocus();
        save(d, "macro-edit-notes");
        // The confirmation is pictured before it is turned down, and the edit dialog under it must
        // then be rejected too, or the click that opened it would not return.
        test::when_modal<AppDialog>([this](AppDialog& confirm) {
            save(confirm, "macro-edit-confirm");
            confirm.reject();
            test::when_modal<MacroEditDialog>([](MacroEditDialog& again) { again.reject(); });
        });
        QTest::mouseClick(d.footer->delete_btn, Qt::LeftButton);
    });
    QTest::mouseClick(qobject_cast<macro_page::ListRow*>(menus.strings->row_widgets()[0])->edit_btn,
                      Qt::LeftButton);

    test::when_modal<MacroEditDialog>([this](MacroEditDialog& d) {
        d.name_row->field->setText(lang == u"zh" ? QStringLiteral("新组") : QStringLiteral("New"));
        save(d, "macro-edit-group");
        d.reject();
    });
    QTest::mouseClick(menus.groups->add_row->button, Qt::LeftButton);
}

INSTANTIATE_TEST_SUITE_P(Shots, MacroGallery,
                         ::testing::Values(std::pair{"dark", "zh"}, std::pair{"dark", "en"},
                                           std::pair{"light", "zh"}, std::pair{"light", "en"}),
                         [](const auto& info) {
                             // The explicit std::string is needed because two plain character
                             // pointers cannot be added. The names come out as dark_zh, light_en
                             // and so on.
                             return std::string(info.param.first) + "_" + info.param.second;
                         });

}  // namespace
}  // namespace nv
