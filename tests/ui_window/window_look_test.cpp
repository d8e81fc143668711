// The window's look: its title and texts in both languages, the theme and
// its repaint walk, keep on top, the edit menus, and screenshots of the
// whole window in both themes and languages with live sessions.
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/gallery.h"
#include "ui/sessions/session_row.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/tab_strip.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Checks what the window shows: title, texts, theme colours, pin state and menu entries, after a
// language, theme or preference has been changed through the window's own methods. Most tests
// compare a widget's live text or style with the lookup that should have produced it, tr() for
// texts and tokens() for colours, so rewording or recolouring does not break them. Several save
// the workspace first to start with a clean dirty flag. The last fixture connects two sessions
// over pseudo-terminal pairs and saves a picture of the window for a theme and language.
TEST(WindowTitle, NamesTheInstanceOnlyWhenItHasANumber)
{
    EXPECT_EQ(window_title("en", ""), "Norvane");
    EXPECT_EQ(window_title("zh", ""), "Norvane");
    EXPECT_EQ(window_title("en", "3"), "Norvane · Instance 3");
    EXPECT_EQ(window_title("zh", "3"), QStringLiteral(u"Norvane · 实例 3"));
}

class WindowLook : public WindowFixture {
protected:
    void TearDown() override
    {
        // Tests here switch reduced motion on through the stored preference, but the resulting
        // flag is process-wide and has to be reset for the tests that follow.
        set_reduced(false);
        WindowFixture::TearDown();
    }
    static QStringList entries(const QMenu* menu)
    {
        QStringList texts;
        // Separators have no text of their own, so they become "-". Comparing the lists then
        // checks the grouping along with the order.
        for (const QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }
};

TEST_F(WindowLook, EveryTextFollowsTheLanguage)
{
    MainWindow& shown = show();
    const WindowTree& t = shown.tree();
    const struct {
        const char* name;
        // A function rather than a stored string: the text has to be read again after each
        // language switch.
        std::function<QString()> shown_text;
        // The translation key whose text the widget must show. Two widgets may share a key, as
        // both buttons for adding a session do.
        const char* key;
    } texts[] = {
        {"about", [&] { return t.about_btn->label(); }, "about"},
        {"add", [&] { return t.add_btn->label(); }, "add_session"},
        {"pin", [&] { return t.pin_btn->label(); }, "always_on_top"},
        {"settings", [&] { return t.settings_btn->label(); }, "settings"},
        {"badge", [&] { return t.agent_badge->label(); }, "agent_background_badge"},
        {"badge tip", [&] { return t.agent_badge->toolTip(); }, "agent_background_hint"},
        {"new window", [&] { return t.new_btn->label(); }, "new_window"},
        {"hex", [&] { return t.hex_box->text(); }, "view_hex"},
        {"time", [&] { return t.time_box->text(); }, "show_time"},
        {"find", [&] { return t.find_edit->placeholderText(); }, "find"},
        {"export", [&] { return t.export_btn->label(); }, "export"},
        {"clear", [&] { return t.clear_btn->label(); }, "clear_view"},
        {"series stop", [&] { return t.agent_series_stop->label(); }, "agent_series_stop"},
        {"rail empty", [&] { return t.empty_sessions->title()->text(); }, "empty_sessions_title"},
        {"rail empty button", [&] { return t.empty_sessions->button()->label(); }, "add_session"},
        {"reader empty", [&] { return t.empty_reader->hint()->text(); }, "empty_reader_hint"},
        {"banner close", [&] { return t.banner->close_btn()->toolTip(); }, "close"},
    };
    // English comes last on purpose: the checks after the loop expect the stored language "en" and
    // the rail widths with the English extra.
    for (const char* lang : {"zh", "en"}) {
        shown.set_language(QString::fromLatin1(lang));
        for (const auto& text : texts)
            EXPECT_EQ(text.shown_text(), tr(QString::fromLatin1(lang), QString::fromLatin1(text.key)))
                << text.name << " in " << lang;
    }
    EXPECT_EQ(runtime->state().ws.prefs.language, "en");
    EXPECT_EQ(t.rail->minimumWidth(), RAIL_MIN + RAIL_EN_EXTRA);
    EXPECT_EQ(t.splitter->sizes().front(), RAIL_DEFAULT + RAIL_EN_EXTRA);
    EXPECT_FALSE(shown.dirty());  // saved at once
}

TEST_F(WindowLook, LanguageAndThemeChangesReachTheRailRowsAndTheForms)
{
    store_prefs([](Prefs& prefs) { prefs.reduce_motion = QStringLiteral("reduce"); });
    // The port is named in the environment before the session is created on it. The session exists
    // before show(), so the window has to build its row from the workspace at the start.
    env.set("KELDRIN_EXTRA_PORTS", QFile::encodeName(pair->port));
    const Json made = run("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    MainWindow& shown = show();
    ASSERT_EQ(shown.rows.size(), 1);
    SessionRow* row = shown.rows.begin().value();
    // The window starts in Chinese, so English goes first to make both steps real changes. The row
    // and the form were built earlier and must be updated in place, since `row` is the same object
    // throughout.
    for (const char* code : {"en", "zh"}) {
        const QString lang = QString::fromLatin1(code);
        shown.set_language(lang);
        EXPECT_EQ(row->lang(), lang);
        EXPECT_EQ(row->connect_btn()->label(), tr(lang, "connect")) << code;
        EXPECT_EQ(row->edit_btn()->label(), tr(lang, "edit_session")) << code;
        EXPECT_EQ(shown.form->lang, lang);
        EXPECT_EQ(shown.form->headings().front()->text(), tr(lang, "group_basic")) << code;
    }
    for (const char* theme : {"light", "dark"}) {
        shown.set_theme(QString::fromLatin1(theme), false);
        // tokens() is read after the switch and gives the colours of the active theme. A row that
        // kept its old style sheet would still carry the other theme's colour and fail.
        EXPECT_TRUE(row->meta_label()->styleSheet().contains(tokens().muted.name(), Qt::CaseInsensitive))
            << theme;
    }
}

TEST_F(WindowLook, AnUnknownLanguageChangesNothing)
{
    MainWindow& shown = show();
    // Clears the dirty flag, so the last check can tell whether the rejected language marked the
    // workspace as changed.
    shown.save_workspace();
    shown.set_language("fr");
    EXPECT_EQ(shown.lang(), "zh");
    EXPECT_EQ(runtime->state().ws.prefs.language, "zh");
    EXPECT_EQ(shown.tree().hex_box->text(), tr("zh", "view_hex"));
    EXPECT_FALSE(shown.dirty());
}

TEST_F(WindowLook, TheTitleCarriesTheInstanceNumber)
{
    env.set("KELDRIN_INSTANCE_NUMBER", "3");
    MainWindow& shown = show();
    EXPECT_EQ(shown.windowTitle(), QStringLiteral(u"Norvane · 实例 3"));
    env.set("KELDRIN_INSTANCE_NUMBER", "");
    // The instance number is read from the environment again here, so the title follows the change
    // without a new window.
    shown.retranslate();
    EXPECT_EQ(shown.windowTitle(), "Norvane");
}

TEST_F(WindowLook, AThemeChangeRepaintsTheShellAndASecondOneDoesNothing)
{
    store_prefs([](Prefs& prefs) { prefs.reduce_motion = QStringLiteral("reduce"); });
    MainWindow& shown = show();
    shown.save_workspace();
    // The cross-fade puts a picture of the old look into a QLabel directly under the window.
    // Counting the direct labels before and after therefore shows whether a fade was started.
    const qsizetype labels = shown.findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size();
    shown.set_theme("light", true);
    EXPECT_EQ(active_theme(), "light");
    EXPECT_EQ(runtime->state().ws.prefs.theme, "light");
    EXPECT_TRUE(shown.dirty());
    EXPECT_TRUE(shown.tree().about_sep->styleSheet().contains(tokens().line.name()));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), tokens().canvas);
    // The theme change rewrites the reader's style sheet, and the font size lives in that sheet
    // too, so it has to be written along with the colours.
    EXPECT_TRUE(shown.tree().reader->styleSheet().contains("11pt"));
    // No cross-fade under reduced motion.
    EXPECT_EQ(shown.findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), labels);

    shown.save_workspace();
    // The theme is already "light" and the flag was just cleared, so a second identical call must
    // return without marking the workspace dirty.
    shown.set_theme("light", true);
    EXPECT_FALSE(shown.dirty());
    shown.set_theme("sepia", false);  // anything but light is dark
    EXPECT_EQ(active_theme(), "dark");
    EXPECT_EQ(runtime->state().ws.prefs.theme, "dark");
}

TEST_F(WindowLook, AnAnimatedThemeChangeFadesTheOldLookOut)
{
    MainWindow& shown = show();
    // The window may already have labels of its own. Removing these from the later list leaves the
    // picture that the fade added.
    const QList<QLabel*> before = shown.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    shown.set_theme("light", true);
    QList<QLabel*> pictures = shown.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : before)
        pictures.removeOne(label);
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures.front()->geometry(), shown.rect());
    // QPointer turns null when its object is deleted, so the wait ends when the picture has really
    // been destroyed and not merely hidden.
    const QPointer<QLabel> picture = pictures.front();
    EXPECT_TRUE(serve_until([&] { return picture.isNull(); }, 5));
}

TEST_F(WindowLook, KeepOnTopFollowsThePinAndIsStored)
{
    MainWindow& shown = show();
    shown.save_workspace();
    shown.tree().pin_btn->click();
    EXPECT_TRUE(runtime->state().ws.prefs.always_on_top);
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(shown.tree().pin_btn->icon_name(), "pin");
    // Qt hides a top-level window when its flags change, so it has to be shown again afterwards.
    // The frameless flag must also survive the change.
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(shown.dirty());

    shown.save_workspace();
    // Unlike the click on the pin, this call leaves the workspace clean, and it must bring the
    // button's checked state and icon along with the window flag.
    shown.set_on_top(false, false);
    EXPECT_FALSE(shown.tree().pin_btn->isChecked());
    EXPECT_EQ(shown.tree().pin_btn->icon_name(), "pin-off");
    EXPECT_FALSE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(shown.dirty());
}

TEST_F(WindowLook, TheStoredKeepOnTopHoldsFromTheStart)
{
    store_prefs([](Prefs& prefs) { prefs.always_on_top = true; });
    MainWindow& shown = show();
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.tree().pin_btn->isChecked());
}

TEST_F(WindowLook, TheEditMenusListTheirEntriesInOrder)
{
    MainWindow& shown = show();
    shown.set_language("en");
    // The menus are kept in _last_menu, which lets the test read and close them without a user.
    // The reader is empty at this point, so copy and clear are listed but disabled.
    shown._reader_menu({10, 10});
    ASSERT_NE(shown._last_menu, nullptr);
    EXPECT_EQ(entries(shown._last_menu),
              (QStringList{"Copy", "Select all", "-", tr("en", "clear_view"), "Reset font size (11pt)"}));
    const QList<QAction*> reader_actions = shown._last_menu->actions();
    EXPECT_FALSE(reader_actions[0]->isEnabled());  // nothing selected
    EXPECT_FALSE(reader_actions[3]->isEnabled());  // no records to clear
    EXPECT_TRUE(reader_actions[4]->isEnabled());
    shown._last_menu->close();

    // A local with the window as its parent: it is destroyed when the test body ends and then
    // takes itself out of the window's children.
    QPlainTextEdit input(&shown);
    shown.watch_send_input(&input, {});
    EXPECT_EQ(input.font().family(), mono_font(choose_font(), 11).family());
    // insertPlainText() keeps the undo history, whereas setPlainText() would clear it and leave
    // the undo entry disabled. Selecting the text afterwards is what enables the delete entry.
    input.insertPlainText(QStringLiteral("draft"));
    input.selectAll();
    shown._send_menu({5, 5});
    ASSERT_NE(shown._last_menu, nullptr);
    const QStringList keys{"edit_undo",  "edit_redo",   "-", "edit_cut",  "copy",
                           "edit_paste", "edit_delete", "-", "select_all"};
    QStringList expected;
    for (const QString& key : keys)
        expected << (key == u"-" ? key : tr("en", key));
    EXPECT_EQ(entries(shown._last_menu), expected);
    // Separators count as actions too, so the indices follow `keys`: 0 is undo, 1 is redo and 6 is
    // delete.
    const QList<QAction*> send_actions = shown._last_menu->actions();
    EXPECT_TRUE(send_actions[0]->isEnabled());   // undo the text just set
    EXPECT_FALSE(send_actions[1]->isEnabled());  // nothing to redo
    EXPECT_TRUE(send_actions[6]->isEnabled());   // delete the selection
    send_actions[6]->trigger();
    EXPECT_TRUE(input.toPlainText().isEmpty());
    shown._last_menu->close();
}

TEST_F(WindowLook, TheInterfaceFontAlreadyInUseChangesNothing)
{
    MainWindow& shown = show();
    const QFont before = shown.tree().about_btn->font();
    const QString title = shown.windowTitle();
    // choose_ui_font() returns the font already in use, so applying it must leave the widgets and
    // the title as they were.
    shown.apply_ui_font(choose_ui_font());
    EXPECT_EQ(shown.tree().about_btn->font(), before);
    EXPECT_EQ(shown.windowTitle(), title);
}

// ---- Screenshots ----------------------------------------------------------------------------

class WindowGallery : public WindowFixture,
                      public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(WindowGallery, TheWholeWindowWithTwoLiveSessions)
{
    const auto [theme, lang] = GetParam();
    // Reduced motion keeps the picture from catching an animation halfway, which would make it
    // differ from run to run.
    store_prefs([&](Prefs& prefs) {
        prefs.reduce_motion = QStringLiteral("reduce");
        prefs.theme = QString::fromLatin1(theme);
        prefs.language = QString::fromLatin1(lang);
    });
    SocatPair second;
    // Both ports go into one variable, separated by a colon, before the sessions that use them are
    // created.
    env.set("KELDRIN_EXTRA_PORTS", QFile::encodeName(pair->port + u':' + second.port));
    QStringList sids;
    for (const auto& [name, port] : {std::pair{"board", pair->port}, std::pair{"modem", second.port}}) {
        const Json made = run("create_session", {{"name", name}, {"port", utf8(port)}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        sids << from_utf8(made["session_id"].get<std::string>());
    }
    MainWindow& shown = show();
    shown.resize(1120, 720);
    for (const QString& sid : sids)
        shown.toggle_connect(sid);
    shown.on_select_session(sids[0]);  // the send dock shows for the selected session
    // Connecting finishes later, through events, so both sessions must report connected before
    // data is written to the first one.
    ASSERT_TRUE(serve_until([&] {
        return runtime->state().ws.session(sids[0])->connected()
               && runtime->state().ws.session(sids[1])->connected();
    }));
    // The escape sequences select green, red and yellow and then reset, so the picture shows
    // coloured lines beside plain text. "plain" comes last in the data; once the reader contains
    // it, the earlier lines have arrived as well.
    pair->write(
        "\x1b[32mboot ok\x1b[0m\r\n\x1b[31merror: sensor 3\x1b[0m\r\n\x1b[33mwarn: retry\x1b[0m plain\r\n");
    ASSERT_TRUE(serve_until([&] { return shown.tree().reader->toPlainText().contains("plain"); }));
    QCoreApplication::processEvents();
    const QDir dir(QStringLiteral(NV_TEST_BINARY_DIR "/gallery"));
    ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
    // Theme and language are part of the name, so the parameter sets do not overwrite each other's
    // pictures.
    const QString path = dir.filePath(QStringLiteral("main-window-%1-%2.png").arg(theme, lang));
    EXPECT_TRUE(shown.grab().save(path)) << path.toStdString();
}

NV_GALLERY_LOOKS(Looks, WindowGallery);

}  // namespace
}  // namespace nv
