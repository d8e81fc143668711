// The string edit dialog: modes and heights, notes, trimming, deletion with
// its confirmation, keys, dimming and fades over repeated runs, and refusals
// of the commit step shown on the right row.
#include "ui/macros/macro_edit_dialog.h"

#include "i18n.h"
#include "modal_steps.h"
#include "ui/widgets/buttons.h"
#include "widget_support.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::when_modal;

// A window that records the dialog's dimming.
class DimmingHost : public QWidget, public ScrimHost {
public:
    // The host is given a fixed place and shown before the dialog exists, because the dialog
    // centres itself on this frame and the tests compare its y position before and after a change
    // of height.
    DimmingHost()
    {
        setGeometry(100, 80, 1000, 700);
        show();
    }
    // The list keeps the order of the calls while the flag holds just the latest state. A scrim
    // that was dropped and raised again can so be told from one that stayed up throughout.
    void show_scrim() override
    {
        calls.append(QStringLiteral("show"));
        dimmed = true;
    }
    void hide_scrim() override
    {
        calls.append(QStringLiteral("hide"));
        dimmed = false;
    }
    QStringList calls;
    bool dimmed = false;
};

// Keep host above dialog: members are built from top to bottom and destroyed in reverse, so the
// host exists when the dialog is given its address and is still there when the dialog goes.
struct DialogFixture {
    DialogFixture() : dialog(&host) {}
    DimmingHost host;
    MacroEditDialog dialog;
};

// One mode with the look it must give. The title and save members are translation keys that the
// test passes through tr, not the texts on screen; string_row tells whether the row for the string
// is visible.
struct ModeCase {
    const char* mode;
    int height;
    bool string_row;
    bool delete_btn;
    const char* title;
    const char* save;
};

class MacroEditModes : public ::testing::TestWithParam<ModeCase> {};

// exec_edit blocks until the dialog closes, so the checks sit in a callback that is registered
// first and runs while the dialog is up.
TEST_P(MacroEditModes, OpenWithTheModesRowsTextsAndHeight)
{
    const ModeCase& c = GetParam();
    MotionAndTheme motion(true);
    DialogFixture f;
    // Proves that the callback ran. Expectations inside a callback that was not called would
    // otherwise pass unnoticed.
    bool checked = false;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        checked = true;
        EXPECT_EQ(d.height(), c.height);
        EXPECT_EQ(d.width(), 560);
        EXPECT_EQ(d.body_row->isVisible(), c.string_row);
        EXPECT_EQ(d.footer->delete_btn->isVisible(), c.delete_btn);
        // In the add modes the delete button must be disabled as well as hidden, so both
        // properties follow the same column of the case.
        EXPECT_EQ(d.footer->delete_btn->isEnabled(), c.delete_btn);
        EXPECT_EQ(d.header->title(), tr("en", c.title));
        EXPECT_EQ(d.windowTitle(), tr("en", c.title));
        EXPECT_EQ(d.footer->ok_btn->label(), tr("en", c.save));
        EXPECT_EQ(d.footer->ok_btn->role(), QStringLiteral("primary"));
        EXPECT_EQ(d.footer->delete_btn->role(), QStringLiteral("danger_text"));
        // The true asks for the demi-bold measure, which is wider than the regular one used for
        // other labels; a width taken from the regular font could cut the text of the primary
        // button.
        EXPECT_EQ(d.footer->ok_btn->width(), macro_page::label_button_width(tr("en", c.save), true));
        // In a Qt dialog, Return presses the default or auto-default button even while a text
        // field has the focus. All three buttons must therefore have both properties off.
        for (ChromeButton* b : {d.footer->delete_btn, d.footer->cancel_btn, d.footer->ok_btn}) {
            EXPECT_FALSE(b->isDefault());
            EXPECT_FALSE(b->autoDefault());
        }
        // Typing can start without a click in all four modes, since the name row is present in
        // each of them.
        EXPECT_EQ(QApplication::focusWidget(), d.name_row->field);
        EXPECT_EQ(d.name_row->field->placeholderText(), QStringLiteral("Enter a name"));
        EXPECT_EQ(d.edge()->geometry(), d.rect());
        // Ends the modal loop. Without it exec_edit would not return and the test would hang.
        d.reject();
    });
    // Cancelling gives back an empty optional, which reads as false here.
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("en"), QString::fromLatin1(c.mode), QStringLiteral("n"),
                                    QStringLiteral("b")));
    EXPECT_TRUE(checked);
}

// The string row accounts for the difference of 44 between the heights 140 and 184; deletion adds
// no height, as it has its place in the footer. The mode doubles as the test name, which works
// because googletest accepts letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    All, MacroEditModes,
    ::testing::Values(ModeCase{"add_group", 140, false, false, "macro_add_group", "save"},
                      ModeCase{"edit_group", 140, false, true, "macro_edit_group", "save_changes"},
                      ModeCase{"add_item", 184, true, false, "macro_add_item", "save"},
                      ModeCase{"edit_item", 184, true, true, "macro_edit_item", "save_changes"}),
    [](const auto& info) { return std::string(info.param.mode); });

// Takes one dialog through a refused save, the correction and a good save, with the height going
// from 140 to 160 and back.
TEST(MacroEditDialogTest, ABlankNameGrowsTheDialogAndTypingTakesTheNoteAway)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    std::optional<MacroEdit> result;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        const int top_before = d.y();
        // Three spaces count as blank, so the check has to look at the trimmed name and not at the
        // length of the raw text.
        d.name_row->field->setText(QStringLiteral("   "));
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.name_row->error(), QStringLiteral("Name cannot be empty"));
        EXPECT_EQ(d.name_row->height(), 64);
        // The note needs 20 more: 140 + 20 = 160. Spread evenly around a fixed centre, that moves
        // the top edge up by 10.
        EXPECT_EQ(d.height(), 160);
        // Re-centred on the host's frame.
        EXPECT_EQ(d.y(), top_before - 10);
        // The key is appended to the three spaces, so the field now holds four characters. One
        // edit is enough to drop the note and give the height back, before any new attempt to
        // save.
        QTest::keyClicks(d.name_row->field, QStringLiteral("x"));
        EXPECT_TRUE(d.name_row->error().isEmpty());
        EXPECT_EQ(d.height(), 140);
        EXPECT_EQ(d.y(), top_before);
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
    });
    result = f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("add_group"), {}, {});
    ASSERT_TRUE(result);
    // The leading spaces are gone from the returned name. A group has no string of its own, so the
    // body comes back empty.
    EXPECT_EQ(*result, (MacroEdit{QStringLiteral("save"), QStringLiteral("x"), QString()}));
}

// A single click must report both blanks instead of stopping at the first. Each note adds 20 to
// the 184 of this mode: 184 + 2 * 20 = 224.
TEST(MacroEditDialogTest, BothBlankFieldsShowBothNotesAtTheTallestHeight)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        EXPECT_EQ(d.name_row->error(), QStringLiteral("Name cannot be empty"));
        EXPECT_EQ(d.body_row->error(), QStringLiteral("String cannot be empty"));
        EXPECT_EQ(d.height(), 224);
        d.reject();
    });
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("add_item"), {}, {}));
}

TEST(MacroEditDialogTest, TheNameIsTrimmedAndTheStringKeptAsTyped)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        // The first character is the ideographic space U+3000, common in Chinese input, so
        // trimming has to follow Unicode white space and not just ASCII blanks and tabs.
        d.name_row->field->setText(QStringLiteral("\u3000 Reset \t"));
        // In the field this is a backslash followed by the letter r, not a carriage return.
        // Neither that sequence nor the outer spaces may change, since they belong to the string
        // itself.
        d.body_row->field->setText(QStringLiteral("  AT+RST\\r  "));
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
    });
    const auto result = f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("add_item"), {}, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              (MacroEdit{QStringLiteral("save"), QStringLiteral("Reset"), QStringLiteral("  AT+RST\\r  ")}));
}

// Three callbacks are nested, one for each dialog that becomes modal in turn: the edit dialog, the
// confirmation over it, and the edit dialog again once the deletion is turned down.
TEST(MacroEditDialogTest, DeleteAsksAboutTheEditedNameAndCancellingKeepsTheDialogDimmed)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    QString question;
    bool still_open = false;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        // Differs from the stored name Modem and has spaces around it, so the question shows both
        // which name is used and that it is trimmed.
        d.name_row->field->setText(QStringLiteral(" Renamed "));
        when_modal<AppDialog>([&](AppDialog& confirm) {
            const auto* label = confirm.body_host()->findChild<QLabel*>();
            // A missing label leaves the question empty, and the comparison at the end then fails
            // instead of the test crashing on a null pointer.
            question = label ? label->text() : QString();
            EXPECT_EQ(confirm.width(), 400);
            EXPECT_EQ(confirm.title_label()->text(), QStringLiteral("Delete"));
            EXPECT_EQ(confirm.ok_btn()->role(), QStringLiteral("danger"));
            EXPECT_EQ(confirm.ok_btn()->label(), QStringLiteral("Delete"));
            confirm.reject();
            // The edit dialog can be looked at again only after the confirmation has closed, hence
            // another callback rather than more checks at this point.
            when_modal<MacroEditDialog>([&](MacroEditDialog& again) {
                still_open = again.isVisible();
                // Trimming applies to the text of the question and is not written back, so the
                // user's spaces are still in the field.
                EXPECT_EQ(again.name_row->field->text(), QStringLiteral(" Renamed "));
                EXPECT_TRUE(f.host.dimmed);
                again.reject();
            });
        });
        // Comes after the inner callback has been registered, because this click opens the
        // confirmation and something must be waiting to answer it.
        QTest::mouseClick(d.footer->delete_btn, Qt::LeftButton);
    });
    EXPECT_FALSE(
        f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("edit_group"), QStringLiteral("Modem"), {}));
    EXPECT_EQ(
        question,
        QStringLiteral("Delete string group \u201cRenamed\u201d? Strings in the group will be deleted too."));
    EXPECT_TRUE(still_open);
    EXPECT_FALSE(f.host.dimmed);
    // Edit dialog, confirmation, confirmation closed, dimmed again, edit dialog closed.
    EXPECT_EQ(f.host.calls, (QStringList{"show", "show", "hide", "show", "hide"}));
}

// Accepting the confirmation also ends the edit dialog; no further click is needed for exec_edit
// to return.
TEST(MacroEditDialogTest, AConfirmedDeletionReturnsTheDeleteDecision)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        when_modal<AppDialog>([](AppDialog& confirm) { confirm.accept(); });
        QTest::mouseClick(d.footer->delete_btn, Qt::LeftButton);
    });
    const auto result = f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("edit_item"),
                                           QStringLiteral("Ping"), QStringLiteral("AT"));
    ASSERT_TRUE(result);
    // The decision carries neither name nor body although both fields were filled, so a caller
    // must not read the item's identity from the result.
    EXPECT_EQ(*result, (MacroEdit{QStringLiteral("delete"), {}, {}}));
    EXPECT_FALSE(f.host.dimmed);
}

// Return is a likely slip while typing a name, and here it must neither save nor close. Qt reports
// the main Return key and the keypad's Enter as two different keys, so both are sent to each
// field.
TEST(MacroEditDialogTest, ReturnNeverSavesAndEscapeCancels)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    int returns_survived = 0;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        for (QWidget* w :
             {static_cast<QWidget*>(d.name_row->field), static_cast<QWidget*>(d.body_row->field)}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
            QTest::keyClick(w, Qt::Key_Enter);
            // Counted once for each field after both keys, so the final 2 means that the dialog
            // outlived them in the name field and in the string field.
            returns_survived += d.isVisible() ? 1 : 0;
        }
        // Escape goes to the field, not to the dialog, to show that the field lets it through.
        QTest::keyClick(d.body_row->field, Qt::Key_Escape);
    });
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("edit_item"), QStringLiteral("Ping"),
                                    QStringLiteral("AT")));
    EXPECT_EQ(returns_survived, 2);
}

TEST(MacroEditDialogTest, FocusOrderAndAClickOnARowFocusesItsField)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        // x = 14 is left of the field, which starts at 28 or later (12 + name width + 16). The
        // click therefore hits the row itself, which has to pass the focus on.
        QTest::mouseClick(d.body_row, Qt::LeftButton, {}, QPoint(14, 22));
        EXPECT_EQ(QApplication::focusWidget(), d.body_row->field);
        EXPECT_EQ(d.body_row->field->x(), d.body_row->field_left());
        EXPECT_EQ(d.body_row->field_left(), 12 + d.body_row->name_width() + 16);
        // QRect::right() is the last pixel inside, one less than left plus width. A field that
        // ends 12 before the edge of a 560 wide dialog so gives 547.
        EXPECT_EQ(d.body_row->field->geometry().right(), 560 - 12 - 1);
        QWidget* w = d.name_row->field;
        QList<QWidget*> chain;
        for (int i = 0; i < 4; ++i) {
            w = w->nextInFocusChain();
            // Qt's focus chain also runs through widgets that cannot take the focus, such as
            // labels and containers. They are stepped over, leaving the stops a user meets with
            // the Tab key.
            while (w->focusPolicy() == Qt::NoFocus)
                w = w->nextInFocusChain();
            chain.append(w);
        }
        // This mode shows the string row and the delete button, so the chain has its full length:
        // name, string, delete, cancel, save.
        EXPECT_EQ(chain, (QList<QWidget*>{d.body_row->field, d.footer->delete_btn, d.footer->cancel_btn,
                                          d.footer->ok_btn}));
        d.reject();
    });
    f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("edit_item"), QStringLiteral("Ping"),
                       QStringLiteral("AT"));
}

// Runs the same dialog object twice, to catch state that one run leaves behind for the next.
TEST(MacroEditDialogTest, EveryRunDimsAndFadesAgainWithClearedNotes)
{
    // False keeps motion on, so opening and closing really fade here, unlike in the tests that
    // pass true.
    MotionAndTheme motion(false);
    DialogFixture f;
    qreal opacity_at_open = -1;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        // Read before anything else in the callback, while the fade-in has barely begun. The limit
        // of 0.5 below leaves room for a slow start.
        opacity_at_open = d.windowOpacity();
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        EXPECT_FALSE(d.name_row->error().isEmpty());
        d.reject();
        // With motion on, reject only starts the fade: the dialog is closing but still on screen,
        // and exec_edit returns after it has gone.
        EXPECT_TRUE(d.closing());
        EXPECT_TRUE(d.isVisible());  // fading out
    });
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("add_group"), {}, {}));
    EXPECT_LT(opacity_at_open, 0.5);
    EXPECT_EQ(f.host.calls, (QStringList{"show", "hide"}));

    bool clean = false;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        // The note raised in the first run must be gone, and the title must be in Chinese:
        // language and mode are taken anew from each call.
        clean = d.name_row->error().isEmpty() && d.header->title() == QStringLiteral("编辑字符串");
        EXPECT_TRUE(f.host.dimmed);
        d.reject();
        d.reject();  // a second close while fading closes at once
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("zh"), QStringLiteral("edit_item"), QStringLiteral("名"),
                                    QStringLiteral("AT")));
    EXPECT_TRUE(clean);
    // The list was not cleared between the runs, so it holds one show and hide pair for each.
    EXPECT_EQ(f.host.calls, (QStringList{"show", "hide", "show", "hide"}));
}

// The counterpart of the fading test: full opacity on opening and hidden as soon as reject
// returns. Dimming belongs to being modal, not to motion, so it happens here too.
TEST(MacroEditDialogTest, WithoutMotionItOpensAtFullOpacityAndStillDims)
{
    MotionAndTheme motion(true);
    DialogFixture f;
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        EXPECT_EQ(d.windowOpacity(), 1.0);
        EXPECT_TRUE(f.host.dimmed);
        d.reject();
        EXPECT_FALSE(d.isVisible());
    });
    EXPECT_FALSE(f.dialog.exec_edit(QStringLiteral("en"), QStringLiteral("add_group"), {}, {}));
    EXPECT_FALSE(f.host.dimmed);
}

// One error code from the commit step and where its explanation must appear: on_body picks the
// string row, otherwise it goes to the name row.
struct RefusalCase {
    const char* name;
    const char* mode;
    const char* code;
    bool on_body;
};

class MacroEditRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MacroEditRefusals, ARefusedCommitKeepsTheDialogAndShowsTheReasonOnTheRightRow)
{
    const RefusalCase& c = GetParam();
    MotionAndTheme motion(true);
    DialogFixture f;
    int commits = 0;
    // The counter goes up within the condition, so the first call is refused with the code of the
    // case and the second succeeds. One dialog thus goes through a refusal and a retry.
    const MacroEditDialog::Commit commit = [&](const MacroEdit&) {
        return ++commits == 1 ? err(QString::fromLatin1(c.code)) : ok();
    };
    when_modal<MacroEditDialog>([&](MacroEditDialog& d) {
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        macro_page::ValueRow* failing = c.on_body ? d.body_row : d.name_row;
        macro_page::ValueRow* other = c.on_body ? d.name_row : d.body_row;
        // The expected note is built with explain from the same code, so rewording a message does
        // not break this test, while a raw code shown to the user would.
        EXPECT_EQ(failing->error(), explain(QStringLiteral("en"), err(QString::fromLatin1(c.code))));
        EXPECT_TRUE(other->error().isEmpty());
        // What was typed is still there for the second try.
        EXPECT_EQ(d.name_row->field->text(), QStringLiteral("Ping"));
        QTest::mouseClick(d.footer->ok_btn, Qt::LeftButton);
    });
    // Neither text is blank, so the dialog's own checks pass and the click gets as far as commit.
    // That holds for the empty_name and empty_body cases as well: the refusal can come from commit
    // alone.
    const auto result = f.dialog.exec_edit(QStringLiteral("en"), QString::fromLatin1(c.mode),
                                           QStringLiteral("Ping"), QStringLiteral("AT"), commit);
    // Exactly one call for each click: a refusal is not retried on its own, and it does not stop
    // the next click from asking again.
    EXPECT_EQ(commits, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, QStringLiteral("Ping"));
}

// The not_found case concerns the group as a whole, and its note goes to the name row, the only
// row that edit_group shows.
INSTANTIATE_TEST_SUITE_P(All, MacroEditRefusals,
                         ::testing::Values(RefusalCase{"GoneGroup", "edit_group", "not_found", false},
                                           RefusalCase{"BlankName", "add_item", "empty_name", false},
                                           RefusalCase{"BlankBody", "edit_item", "empty_body", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv
