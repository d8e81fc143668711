// The preferences dialog against a fake window: what it shows when it opens,
// every setting written and applied on OK in order, the lines kept checked by
// the workspace with the error on its row, cancel applying nothing, and the
// texts of both languages.
#include "fake_settings_host.h"
#include "i18n.h"
#include "stream/timefmt.h"
#include "ui/appearance/fonts.h"
#include "ui/forms/settings_controls.h"
#include "ui/settings/settings_dialog.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "workspace/document.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace nv {
namespace {

using test::FakeSettingsHost;

// The default is the language the dialog uses over an unchanged host, so only the language tests
// need to pass one.
QString lines_error(const QString& lang = QStringLiteral("zh")) { return tr(lang, "err_bad_max_lines"); }

// The index of the item with this data; fails the test when there is none.
int index_of(const SettingsChoice* box, const QVariant& data)
{
    // Looking the item up by its data keeps the tests independent of the order in the list. A
    // missing item gives -1 and is recorded as a failure, but the test goes on.
    const int index = box->findData(data);
    EXPECT_GE(index, 0) << data.toString().toStdString();
    return index;
}

class SettingsDialogTest : public ::testing::Test {
protected:
    SettingsDialogTest() : motion(true)
    {
        // The installed fonts differ between machines, so host and preferences both start with the
        // first family on offer. The dialog then finds it in its list, and an OK without changes
        // stores the same family again.
        host.ui_family = ui_font_choices().value(0);
        host.content_family = font_choices().value(0);
        host.workspace.prefs.ui_font_family = host.ui_family;
        host.workspace.prefs.font_family = host.content_family;
    }

    // Opens a dialog over the host, as the window's settings button does.
    SettingsDialog& open()
    {
        // The dialog is shown without a nested event loop, so control returns to the test, which
        // can then drive the widgets. A second call replaces the dialog of the first.
        dialog = std::make_unique<SettingsDialog>(host, &host);
        dialog->show();
        return *dialog;
    }
    void press_ok() { QTest::mouseClick(dialog->ok_btn, Qt::LeftButton); }
    // Both parts are needed: cancelling hides the dialog as well, and only the result tells the
    // two apart.
    bool accepted() const { return !dialog->isVisible() && dialog->result() == QDialog::Accepted; }

    test::MotionAndTheme motion;
    FakeSettingsHost host;
    // Declared last, so the dialog is destroyed before the host it was built on.
    std::unique_ptr<SettingsDialog> dialog;
};

// ---- Opening -------------------------------------------------------------------

TEST_F(SettingsDialogTest, ShowsThePreferencesAndTheWindowsFamilies)
{
    // The values are set before the dialog opens, and each differs from what the other tests see
    // by default where it can, so a box left at its default would be noticed.
    Prefs& prefs = host.workspace.prefs;
    prefs.language = QStringLiteral("en");
    prefs.theme = QStringLiteral("light");
    prefs.zoom_modifier = QStringLiteral("shift");
    prefs.direction_badges = false;
    prefs.reduce_motion = QStringLiteral("full");
    prefs.time_format = QStringLiteral("%h:%M");
    prefs.max_lines = 4096;
    SettingsDialog& d = open();
    EXPECT_EQ(d.lang_box->currentData(), QStringLiteral("en"));
    EXPECT_EQ(d.theme_box->currentData(), QStringLiteral("light"));
    // The families are compared with those of the host window, which are kept apart from the ones
    // stored in the preferences.
    EXPECT_EQ(d.ui_font_box->currentText(), host.ui_family);
    EXPECT_EQ(d.font_box->currentText(), host.content_family);
    EXPECT_EQ(d.zoom_box->currentData(), QStringLiteral("shift"));
    EXPECT_EQ(d.direction_box->currentData(), false);
    EXPECT_EQ(d.reduce_box->currentData(), QStringLiteral("full"));
    EXPECT_EQ(d.reduce_box->objectName(), QStringLiteral("reduceMotion"));
    EXPECT_EQ(d.time_edit->text(), QStringLiteral("%h:%M"));
    EXPECT_EQ(d.max_lines->text(), QStringLiteral("4096"));
    EXPECT_EQ(d.max_lines->kind(), SettingsField::Kind::Number);
    EXPECT_EQ(d.time_edit->kind(), SettingsField::Kind::Text);
    EXPECT_FALSE(d.row(QStringLiteral("max_lines"))->error());
    // One scrim is up while the dialog is open. The tests for OK and Cancel check that the count
    // is back to 0 after closing.
    EXPECT_EQ(host.scrims, 1);
    // Filling the boxes must not count as a change by the user, so opening calls nothing on the
    // host.
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(SettingsDialogTest, ChoicesListTheirItemsInOrder)
{
    SettingsDialog& d = open();
    // Reads the items by selecting each in turn, which is why the const has to be cast away. The
    // last item stays selected, which does no harm here because the dialog is not confirmed.
    const auto data_of = [](const SettingsChoice* box) {
        QVariantList items;
        for (int i = 0; i < box->count(); ++i) {
            const_cast<SettingsChoice*>(box)->setCurrentIndex(i);
            items << box->currentData();
        }
        return items;
    };
    // The cancel test selects by position and relies on these orders: index 1 is English here, the
    // light theme in the next list and false for the direction badges.
    EXPECT_EQ(data_of(d.lang_box), (QVariantList{QStringLiteral("zh"), QStringLiteral("en")}));
    EXPECT_EQ(data_of(d.theme_box), (QVariantList{QStringLiteral("dark"), QStringLiteral("light")}));
    QVariantList zoom_keys;
    for (QLatin1StringView key : ZOOM_MODIFIERS)
        zoom_keys << QString(key);
    EXPECT_EQ(data_of(d.zoom_box), zoom_keys);
    EXPECT_EQ(data_of(d.direction_box), (QVariantList{true, false}));
    EXPECT_EQ(data_of(d.reduce_box),
              (QVariantList{QStringLiteral("system"), QStringLiteral("reduce"), QStringLiteral("full")}));
    EXPECT_EQ(d.ui_font_box->count(), ui_font_choices().size());
    EXPECT_EQ(d.font_box->count(), font_choices().size());
}

// Stored values the lists do not offer show the first item, which OK stores.
TEST_F(SettingsDialogTest, UnlistedValuesShowTheFirstItemAndOkStoresIt)
{
    Prefs& prefs = host.workspace.prefs;
    prefs.language = QStringLiteral("fr");
    prefs.theme = QStringLiteral("sepia");
    prefs.zoom_modifier = QStringLiteral("meta");
    prefs.reduce_motion = QStringLiteral("sometimes");
    host.ui_family = QStringLiteral("No Such Interface Face");
    host.content_family = QStringLiteral("No Such Mono Face");
    SettingsDialog& d = open();
    // The language does not follow the first-item rule: an unknown code shows English, which is
    // the second item in this list.
    EXPECT_EQ(d.lang_box->currentData(), QStringLiteral("en"));
    EXPECT_EQ(d.theme_box->currentData(), QStringLiteral("dark"));
    EXPECT_EQ(d.zoom_box->currentIndex(), 0);
    EXPECT_EQ(d.reduce_box->currentIndex(), 0);
    EXPECT_EQ(d.ui_font_box->currentIndex(), 0);
    EXPECT_EQ(d.font_box->currentIndex(), 0);
    press_ok();
    ASSERT_TRUE(accepted());
    // prefs refers to the host's own preferences, so after OK it shows what was stored. Language
    // and theme are instead checked through the calls the host received.
    EXPECT_EQ(prefs.zoom_modifier, QStringLiteral("ctrl"));
    EXPECT_EQ(prefs.reduce_motion, QStringLiteral("system"));
    EXPECT_EQ(prefs.ui_font_family, ui_font_choices().value(0));
    EXPECT_EQ(prefs.font_family, font_choices().value(0));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("apply_ui_font ") + ui_font_choices().value(0)));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("apply_font ") + font_choices().value(0)));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("set_language en")));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("set_theme dark")));
}

TEST_F(SettingsDialogTest, FocusRunsDownTheRowsThenCancelThenOk)
{
    SettingsDialog& d = open();
    // The 11 widgets are listed from top to bottom, with Cancel before OK.
    const QList<QWidget*> order{d.lang_box,  d.theme_box,     d.ui_font_box, d.font_box,
                                d.zoom_box,  d.direction_box, d.reduce_box,  d.time_edit,
                                d.max_lines, d.cancel_btn,    d.ok_btn};
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget* next = order[i - 1]->nextInFocusChain();
        // Qt's focus chain also holds widgets that take no focus, such as labels. They are skipped
        // to find what the Tab key would reach next.
        while (next->focusPolicy() == Qt::NoFocus)
            next = next->nextInFocusChain();
        EXPECT_EQ(next, order[i]) << i;
    }
}

// ---- OK ------------------------------------------------------------------------

// OK with nothing changed still calls every apply step, in order.
TEST_F(SettingsDialogTest, OkAppliesEveryStepInOrderEvenWhenNothingChanged)
{
    open();
    press_ok();
    ASSERT_TRUE(accepted());
    // The whole list is compared, so a missing, extra or misplaced call fails. The order matters
    // most at the end: the workspace is saved last, after each of the other steps has had its
    // effect.
    EXPECT_EQ(host.calls, (QStringList{
                              QStringLiteral("set_language zh"),
                              QStringLiteral("apply_ui_font ") + host.ui_family,
                              QStringLiteral("apply_font ") + host.content_family,
                              QStringLiteral("reset_wheel_zoom"),
                              QStringLiteral("apply_motion system"),
                              QStringLiteral("mark_view_dirty"),
                              QStringLiteral("set_theme dark"),
                              QStringLiteral("save_workspace"),
                          }));
    EXPECT_EQ(host.scrims, 0);
}

// One setting's path through the dialog: change edits the open dialog, check reads the preferences
// after OK, and call names what the host must have been told.
struct RoundTrip {
    const char* name;
    std::function<void(SettingsDialog&)> change;
    std::function<void(const Prefs&)> check;
    const char* call;  // a call the host must have seen, or empty
};

void PrintTo(const RoundTrip& c, std::ostream* out) { *out << c.name; }

// The parameter interface is added to the plain fixture instead of being part of it, so TEST_F and
// TEST_P can share the same setup.
class SettingsRoundTrip : public SettingsDialogTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(SettingsRoundTrip, OkStoresTheChangeAndAppliesIt)
{
    const RoundTrip& c = GetParam();
    SettingsDialog& d = open();
    c.change(d);
    press_ok();
    ASSERT_TRUE(accepted());
    c.check(host.workspace.prefs);
    // An empty string ends at its first character, so cases without an expected call skip the
    // check. Otherwise the full entry must match, argument included, as in "apply_motion reduce".
    if (*c.call) {
        EXPECT_TRUE(host.calls.contains(QString::fromUtf8(c.call))) << host.calls.join(u'|').toStdString();
    }
}

// Both font cases pick the last family, which is also the first if a machine offers only one, and
// they pass then too. The last cases cover text: an emptied time format is stored as %t.%N instead
// of as nothing. OK calls reset_wheel_zoom and mark_view_dirty even without changes, so for those
// rows it is the check on the preferences that proves the change.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsRoundTrip,
    ::testing::Values(
        RoundTrip{"language",
                  [](SettingsDialog& d) {
                      d.lang_box->setCurrentIndex(index_of(d.lang_box, QStringLiteral("en")));
                  },
                  [](const Prefs&) {}, "set_language en"},
        RoundTrip{"theme",
                  [](SettingsDialog& d) {
                      d.theme_box->setCurrentIndex(index_of(d.theme_box, QStringLiteral("light")));
                  },
                  [](const Prefs&) {}, "set_theme light"},
        RoundTrip{"ui_font",
                  [](SettingsDialog& d) { d.ui_font_box->setCurrentIndex(d.ui_font_box->count() - 1); },
                  [](const Prefs& p) { EXPECT_EQ(p.ui_font_family, ui_font_choices().constLast()); }, ""},
        RoundTrip{"font", [](SettingsDialog& d) { d.font_box->setCurrentIndex(d.font_box->count() - 1); },
                  [](const Prefs& p) { EXPECT_EQ(p.font_family, font_choices().constLast()); }, ""},
        RoundTrip{"zoom_modifier",
                  [](SettingsDialog& d) {
                      d.zoom_box->setCurrentIndex(index_of(d.zoom_box, QStringLiteral("alt")));
                  },
                  [](const Prefs& p) { EXPECT_EQ(p.zoom_modifier, QStringLiteral("alt")); },
                  "reset_wheel_zoom"},
        RoundTrip{"zoom_off",
                  [](SettingsDialog& d) {
                      d.zoom_box->setCurrentIndex(index_of(d.zoom_box, QStringLiteral("off")));
                  },
                  [](const Prefs& p) { EXPECT_EQ(p.zoom_modifier, QStringLiteral("off")); }, ""},
        RoundTrip{
            "direction_badges",
            [](SettingsDialog& d) { d.direction_box->setCurrentIndex(index_of(d.direction_box, false)); },
            [](const Prefs& p) { EXPECT_FALSE(p.direction_badges); }, "mark_view_dirty"},
        RoundTrip{"reduce_motion",
                  [](SettingsDialog& d) {
                      d.reduce_box->setCurrentIndex(index_of(d.reduce_box, QStringLiteral("reduce")));
                  },
                  // The motion is applied after the preference is stored.
                  [](const Prefs& p) { EXPECT_EQ(p.reduce_motion, QStringLiteral("reduce")); },
                  "apply_motion reduce"},
        RoundTrip{"time_format",
                  [](SettingsDialog& d) { d.time_edit->setText(QStringLiteral("[%h:%M:%s]")); },
                  [](const Prefs& p) { EXPECT_EQ(p.time_format, QStringLiteral("[%h:%M:%s]")); },
                  "mark_view_dirty"},
        RoundTrip{"time_format_empty", [](SettingsDialog& d) { d.time_edit->setText({}); },
                  [](const Prefs& p) { EXPECT_EQ(p.time_format, QStringLiteral("%t.%N")); }, ""},
        RoundTrip{"max_lines", [](SettingsDialog& d) { d.max_lines->setText(QStringLiteral("8000")); },
                  [](const Prefs& p) { EXPECT_EQ(p.max_lines, 8000); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Lines kept ----------------------------------------------------------------

struct LinesCase {
    // The text as typed, blanks included.
    const char* text;
    int kept;  // 0: refused
};

// The quotes make an empty text and leading or trailing blanks visible in failure messages.
void PrintTo(const LinesCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class SettingsLines : public SettingsDialogTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(SettingsLines, TypedCountIsCheckedWhileTypingAndByTheWorkspaceOnOk)
{
    const LinesCase& c = GetParam();
    SettingsDialog& d = open();
    SettingsRow* lines_row = d.row(QStringLiteral("max_lines"));
    d.max_lines->setText(QString::fromUtf8(c.text));
    // The row reports the error as soon as the text changes, before OK is pressed. A valid count
    // leaves the note empty.
    EXPECT_EQ(lines_row->error(), c.kept == 0);
    EXPECT_EQ(lines_row->note(), c.kept == 0 ? lines_error() : QString());
    press_ok();
    if (c.kept == 0) {
        // A refused count stops OK before its first step: the dialog stays open, the host receives
        // no call and the stored count keeps its default.
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(lines_row->error());
        EXPECT_EQ(lines_row->note(), lines_error());
        EXPECT_TRUE(host.calls.isEmpty());
        EXPECT_EQ(host.workspace.prefs.max_lines, MAX_LINES_DEFAULT);
        // The only error is on the lines row.
        for (SettingsRow* other : d.rows()) {
            if (other != lines_row) {
                EXPECT_FALSE(other->error()) << other->name().toStdString();
            }
        }
    } else {
        EXPECT_TRUE(accepted());
        EXPECT_EQ(host.workspace.prefs.max_lines, c.kept);
        EXPECT_TRUE(lines_row->note().isEmpty());
    }
}

// 500 and 10240 are the smallest and largest accepted counts, each tested with its neighbour
// outside. Blanks around the number and a leading zero are dropped, so " 0600" is kept as 600. A
// sign is refused even where the number would fit, as in "+600". The last text has more digits
// than a 64-bit integer can hold and must be refused, not wrapped into the range.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLines,
                         ::testing::Values(LinesCase{"499", 0}, LinesCase{"500", 500},
                                           LinesCase{"10240", 10240}, LinesCase{"10241", 0},
                                           LinesCase{"2048 ", 2048}, LinesCase{" 0600", 600},
                                           LinesCase{"", 0}, LinesCase{"  ", 0}, LinesCase{"20a8", 0},
                                           LinesCase{"-600", 0}, LinesCase{"+600", 0}, LinesCase{"6.5e3", 0},
                                           LinesCase{"\xd9\xa6\xd9\xa0\xd9\xa0", 0},
                                           LinesCase{"99999999999999999999999", 0}));

// A refused count scrolls its row into view, also after the note was there
// already and the page was scrolled away.
TEST_F(SettingsDialogTest, RefusedOkRevealsTheLinesRow)
{
    host.resize(1120, 300);  // the page scrolls under its 240 px cap
    SettingsDialog& d = open();
    // Sets the error note before OK is pressed, so the scrolling cannot come from the note
    // appearing.
    d.max_lines->setText(QStringLiteral("1"));
    // Lets pending events run, so that the taller row and the new scroll range are in place before
    // the range is read.
    QTest::qWait(0);
    // Without anything to scroll the test could not show that the row is brought into view.
    ASSERT_GT(d.scroll->verticalScrollBar()->maximum(), 0);
    d.scroll->verticalScrollBar()->setValue(0);
    press_ok();
    // The test waits for the bar to move instead of reading it at once, since the scrolling need
    // not be finished when the click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.scroll->verticalScrollBar()->value() > 0; }, 5000));
    // The row's geometry is relative to the scrolled content, so the scroll offset is taken off to
    // get its place in the viewport. A row at 400 with the bar at 250 shows at 150.
    const QRect shown =
        d.row(QStringLiteral("max_lines"))->geometry().translated(0, -d.scroll->verticalScrollBar()->value());
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), d.scroll->viewport()->height());
    EXPECT_TRUE(d.isVisible());
}

// ---- Cancel --------------------------------------------------------------------

TEST_F(SettingsDialogTest, CancelAfterChangingEveryRowAppliesNothing)
{
    const Prefs& prefs = host.workspace.prefs;
    // A copy of the whole workspace, so that a write to any field it holds would show up, and not
    // only one to the settings edited here.
    const Json before = to_dict(host.workspace);
    SettingsDialog& d = open();
    d.lang_box->setCurrentIndex(1);
    d.theme_box->setCurrentIndex(1);
    d.ui_font_box->setCurrentIndex(d.ui_font_box->count() - 1);
    d.font_box->setCurrentIndex(d.font_box->count() - 1);
    // The remaining selections go by position: index 3 for the zoom key, then false for the
    // direction badges and "full" for the motion.
    d.zoom_box->setCurrentIndex(3);
    d.direction_box->setCurrentIndex(1);
    d.reduce_box->setCurrentIndex(2);
    d.time_edit->setText(QStringLiteral("%Y"));
    // 600 is a valid count, so OK would have stored it. The unchanged preferences are therefore
    // due to Cancel and not to a refused entry.
    d.max_lines->setText(QStringLiteral("600"));
    QTest::mouseClick(d.cancel_btn, Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
    // Cancel has to report a rejection, because code that reads the result could not otherwise
    // tell it from OK.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(to_dict(host.workspace), before);
    EXPECT_EQ(prefs.max_lines, MAX_LINES_DEFAULT);
    EXPECT_EQ(host.scrims, 0);
}

TEST_F(SettingsDialogTest, EscapeAppliesNothing)
{
    SettingsDialog& d = open();
    // The window must be active before the text field can take the focus.
    ASSERT_TRUE(test::show_active(d));
    d.max_lines->setText(QStringLiteral("600"));
    d.time_edit->setFocus();
    // The key goes to the text field and not to the dialog, which shows that a focused field does
    // not keep Escape for itself.
    QTest::keyClick(d.time_edit, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_EQ(host.workspace.prefs.max_lines, MAX_LINES_DEFAULT);
}

// ---- Time preview --------------------------------------------------------------

struct PreviewCase {
    // A pattern as typed into the time format field, compared with the text that the preview makes
    // from it.
    const char* typed;
    const char* shown;  // the second line of the note
};

void PrintTo(const PreviewCase& c, std::ostream* out) { *out << '"' << c.typed << '"'; }

class SettingsPreview : public SettingsDialogTest, public ::testing::WithParamInterface<PreviewCase> {};

// The preview uses a fixed sample time and not the clock, so the expected texts can be written
// out. Setting the text is enough to update the note, without OK.
TEST_P(SettingsPreview, NoteIsTheHintAndTheTimeInThePattern)
{
    SettingsDialog& d = open();
    d.time_edit->setText(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(d.row(QStringLiteral("time_format"))->note(),
              tr("zh", "time_format_hint") + u'\n' + QString::fromUtf8(GetParam().shown));
}

// An empty pattern previews like %t.%N, the pattern that OK stores for it. Text without fields is
// shown as it is, a doubled percent sign gives one, and markup stays literal text.
INSTANTIATE_TEST_SUITE_P(Patterns, SettingsPreview,
                         ::testing::Values(PreviewCase{"", "08:05:09.123"},
                                           PreviewCase{"%t.%N", "08:05:09.123"},
                                           PreviewCase{"%Y-%m-%d %h", "2026-03-15 08"},
                                           PreviewCase{"plain text", "plain text"},
                                           PreviewCase{"<b>%%</b>", "<b>%</b>"}));

// ---- Languages -----------------------------------------------------------------

class SettingsLanguage : public SettingsDialogTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsLanguage, TextsFollowTheWindowAndItemsThePreferences)
{
    const QString lang = QString::fromLatin1(GetParam());
    // Window and preferences are given opposite languages, so a text taken from the wrong one
    // cannot pass by chance.
    const QString other = lang == u"zh" ? QStringLiteral("en") : QStringLiteral("zh");
    host.window_lang = lang;
    host.workspace.prefs.language = other;
    SettingsDialog& d = open();
    EXPECT_EQ(d.windowTitle(), tr(lang, "settings_title"));
    // Stops the test if there are not two headings, because the next lines index both.
    ASSERT_EQ(d.headings().size(), 2);
    EXPECT_EQ(d.headings()[0]->text(), lang == u"zh" ? QStringLiteral("界面") : QStringLiteral("Interface"));
    EXPECT_EQ(d.headings()[1]->text(), lang == u"zh" ? QStringLiteral("记录") : QStringLiteral("Log"));
    // The same key finds the row and names its label among the translations.
    for (const char* key : {"language", "theme", "ui_font", "font", "zoom_modifier", "direction_badges",
                            "reduce_motion", "time_format", "max_lines"})
        EXPECT_EQ(d.row(QString::fromLatin1(key))->name(), tr(lang, key)) << key;
    // These four rows carry a fixed note that says what the setting applies to. The key of that
    // note differs from the row's own key, so the two are listed in pairs.
    for (const auto& [key, note] :
         {std::pair{"ui_font", "ui_font_scope"}, std::pair{"font", "font_scope"},
          std::pair{"zoom_modifier", "zoom_scope"}, std::pair{"direction_badges", "direction_scope"}})
        EXPECT_EQ(d.row(QString::fromLatin1(key))->note(), tr(lang, note)) << key;
    // Only the start is compared, because the preview of the time follows the hint in the same
    // note.
    EXPECT_TRUE(d.row(QStringLiteral("time_format"))->note().startsWith(tr(lang, "time_format_hint")));
    EXPECT_EQ(d.cancel_btn->text(), tr(lang, "cancel"));
    EXPECT_EQ(d.ok_btn->text(), tr(lang, "ok"));
    // 1 is below the smallest accepted count, so the row shows its error at once, and that text
    // follows the window's language too.
    d.max_lines->setText(QStringLiteral("1"));
    EXPECT_EQ(d.row(QStringLiteral("max_lines"))->note(), lines_error(lang));
    // Item texts are in the preferences' language.
    EXPECT_EQ(d.theme_box->currentText(), tr(other, "theme_dark"));
    EXPECT_EQ(d.reduce_box->currentText(), tr(other, "motion_system"));

    // Retranslating after the window's language changed relabels and refills.
    host.window_lang = other;
    // The dialog stays open while it is retranslated. Refilling reads the preferences again, so
    // the 1 typed above gives way to the stored default.
    d.retranslate();
    EXPECT_EQ(d.windowTitle(), tr(other, "settings_title"));
    EXPECT_EQ(d.row(QStringLiteral("theme"))->name(), tr(other, "theme"));
    EXPECT_EQ(d.max_lines->text(), QString::number(MAX_LINES_DEFAULT));
}

// Both directions are run: a Chinese window over English preferences and the reverse.
INSTANTIATE_TEST_SUITE_P(Languages, SettingsLanguage, ::testing::Values("zh", "en"));

}  // namespace
}  // namespace nv
