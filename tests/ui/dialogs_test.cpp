// Rounded dialogs, the scrim protocol and the menus.
#include "i18n.h"
#include "ui/appearance/icons.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/menus.h"

#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MotionAndTheme;
using test::near_color;
using test::sample;

// A window that records what its dialogs ask of it.
class FakeHost : public QWidget, public ScrimHost {
public:
    // Calls are kept in order in one list, so comparing the whole list catches a missing, repeated
    // or swapped call.
    void show_scrim() override { calls.append(QStringLiteral("show")); }
    void hide_scrim() override { calls.append(QStringLiteral("hide")); }
    QStringList calls;
};

// Runs `step` on the modal dialog once it is open, then lets exec return.
template <typename Step>
void when_open(Step step)
{
    // The zero timeout is queued before exec and fires from the event loop that exec starts, so
    // the dialog is already modal when the step runs. The step is copied into the timer, but what
    // it captures by reference must live until exec returns. The cast is unchecked: only an
    // AppDialog may be the active modal widget here.
    QTimer::singleShot(0, [step] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        step(static_cast<AppDialog*>(modal));
    });
}

TEST(ScrimHostTest, FoundOnTheNearestAncestorOnly)
{
    // The chain is host, middle, opener, confirmation. Declaring parents first matters for widgets
    // on the stack: children are destroyed before them and detach, so no parent deletes a stack
    // object.
    FakeHost host;
    QWidget middle(&host);
    AppDialog opener(&middle);
    AppDialog confirmation(&opener);
    EXPECT_EQ(find_scrim_host(&opener), &host);
    EXPECT_EQ(find_scrim_host(&confirmation), &host);
    // The search starts above the widget it is given: the host is a scrim host itself, yet it
    // isn't its own answer.
    EXPECT_EQ(find_scrim_host(&host), nullptr);
    QWidget lone;
    EXPECT_EQ(find_scrim_host(&lone), nullptr);
}

struct DoneCase {
    const char* name;
    bool reduce;
    bool escape_after_ok;  // a second done while the first one fades
    int result;
};

class AppDialogDone : public ::testing::TestWithParam<DoneCase> {};

TEST_P(AppDialogDone, DimsOnceUndimsOnceAndFinishesWithTheRightCode)
{
    const DoneCase& c = GetParam();
    // Comes before the dialog, so the motion setting holds when the dialog is built and until
    // after it is destroyed.
    MotionAndTheme motion(c.reduce);
    FakeHost host;
    AppDialog dialog(&host);
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&finished](int) { ++finished; });
    // -1 lies outside the opacity range, so a step that never ran can't pass for a dialog that
    // opened opaque.
    qreal opacity_at_open = -1;
    when_open([&](AppDialog* open) {
        opacity_at_open = open->windowOpacity();
        QTest::mouseClick(open->ok_btn(), Qt::LeftButton);
        // With the fade-out running, the dialog counts as closing but is still on screen and takes
        // keys. Escape then replaces the pending Accepted, so ok_then_escape expects Rejected,
        // still with a single finished signal and a single hide.
        if (c.escape_after_ok) {
            EXPECT_TRUE(open->closing());
            EXPECT_TRUE(open->isVisible());
            QTest::keyClick(open, Qt::Key_Escape);
        }
    });
    EXPECT_EQ(dialog.exec(), c.result);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("show"), QStringLiteral("hide")}));
    EXPECT_FALSE(dialog.isVisible());
    // Only reduced motion has a predictable opacity here. In the faded cases the step may run
    // while the fade-in is still under way.
    if (c.reduce) {
        EXPECT_DOUBLE_EQ(opacity_at_open, 1.0);
    }
    // Nothing left running that could finish the dialog a second time.
    QTest::qWait(2 * MED);
    EXPECT_EQ(finished, 1);
}

// The name becomes the suffix of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AppDialogDone,
                         ::testing::Values(DoneCase{"reduced_ok", true, false, QDialog::Accepted},
                                           DoneCase{"faded_ok", false, false, QDialog::Accepted},
                                           DoneCase{"ok_then_escape", false, true, QDialog::Rejected}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppDialogTest, FadesInOverMedOnTheFirstShowOnly)
{
    MotionAndTheme motion(false);
    FakeHost host;
    AppDialog dialog(&host);
    dialog.show();
    // Looked up by type alone, so the test counts on the fade being the one property animation it
    // finds below the dialog.
    QPropertyAnimation* fade = dialog.findChild<QPropertyAnimation*>();
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->propertyName(), QByteArray("windowOpacity"));
    EXPECT_EQ(fade->duration(), MED);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    // Keeps processing events until the state matches; without a running event loop the animation
    // would not advance.
    QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(dialog.windowOpacity(), 1.0);
    dialog.hide();
    dialog.show();  // a restore: neither dims again nor fades
    EXPECT_EQ(fade->state(), QAbstractAnimation::Stopped);
    // A plain hide() is not a close: the list holds no "hide", so the window stays dimmed across
    // hide and show.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("show")});
}

TEST(AppDialogTest, AReopenedDialogDimsAndFadesInAgain)
{
    for (const bool reduce : {true, false}) {
        MotionAndTheme motion(reduce);
        FakeHost host;
        AppDialog dialog(&host);
        // Both rounds use the same dialog object, so anything the first close leaves behind, such
        // as an opacity of 0 after the fade-out, would show in the second.
        for (int round = 0; round < 2; ++round) {
            qreal opacity_at_open = -1;
            when_open([&](AppDialog* open) {
                // Waits out the fade-in before clicking, so the close starts from a fully opaque
                // dialog in both motion settings.
                QTRY_COMPARE(open->windowOpacity(), 1.0);
                opacity_at_open = open->windowOpacity();
                QTest::mouseClick(open->ok_btn(), Qt::LeftButton);
            });
            EXPECT_EQ(dialog.exec(), QDialog::Accepted) << reduce << round;
            EXPECT_DOUBLE_EQ(opacity_at_open, 1.0) << reduce << round;
        }
        // The host outlives both rounds, so its list must hold two complete pairs, each show
        // followed by its own hide.
        EXPECT_EQ(host.calls, (QStringList{QStringLiteral("show"), QStringLiteral("hide"),
                                           QStringLiteral("show"), QStringLiteral("hide")}))
            << reduce;
    }
}

TEST(AppDialogTest, WithoutAHostOpensAndClosesAlike)
{
    MotionAndTheme motion(true);
    // With no parent there is no ancestor to ask for a scrim, so opening and closing must work
    // without one.
    AppDialog dialog(nullptr);
    when_open([](AppDialog* open) { QTest::mouseClick(open->cancel_btn(), Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST(AppDialogTest, ButtonsRolesAndDanger)
{
    // Never shown or executed: the roles, the modality and the window flags must hold right after
    // construction.
    AppDialog dialog(nullptr);
    EXPECT_EQ(dialog.cancel_btn()->role(), QStringLiteral("normal"));
    EXPECT_EQ(dialog.ok_btn()->role(), QStringLiteral("primary"));
    EXPECT_TRUE(dialog.ok_btn()->isDefault());
    dialog.set_danger(true);
    EXPECT_EQ(dialog.ok_btn()->role(), QStringLiteral("danger"));
    // Danger has to be reversible, so switching it off must bring back the primary role rather
    // than leave the button red or normal.
    dialog.set_danger(false);
    EXPECT_EQ(dialog.ok_btn()->role(), QStringLiteral("primary"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
}

TEST(AppDialogTest, PaintsTheRaisedSurfaceWithRoundedCornersInEitherTheme)
{
    for (const char* theme : {"dark", "light"}) {
        MotionAndTheme guard(true, QString::fromLatin1(theme));
        AppDialog dialog(nullptr);
        // A label left to detect its format could render this name as rich text, hence the checks
        // on both the format and the unchanged text.
        dialog.title_label()->setText(test::MARKUP_NAME);
        // A fixed width keeps the samples steady: the middle of the top edge is x = 400 / 2 = 200,
        // well away from the rounded corners.
        dialog.setFixedWidth(400);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.title_label()->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.title_label()->text(), test::MARKUP_NAME);
        // Left margin, below the title: nothing but the surface.
        const QPoint inside(12, dialog.height() / 2);
        EXPECT_TRUE(near_color(sample(dialog, inside), tokens().raised)) << theme;
        EXPECT_TRUE(near_color(sample(dialog, QPoint(dialog.width() / 2, 0)), tokens().line, 3)) << theme;
        // The corner pixel lies outside the rounding, so it must be fully transparent rather than
        // filled with the surface color.
        EXPECT_EQ(sample(dialog, QPoint(0, 0)).alpha(), 0) << theme;
        dialog.done(QDialog::Rejected);
    }
}

// ---- Menus -------------------------------------------------------------------

struct KeyCase {
    const char* name;
    bool copy_enabled;
    // The expected outcome: the key of a disabled entry neither runs it nor closes the menu, while
    // that of an enabled entry does both.
    bool copied;
    bool stays_open;
};

class EditorMenuKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EditorMenuKeys, ShortcutOfAnEntryActsOnlyWhenEnabled)
{
    const KeyCase& c = GetParam();
    MotionAndTheme motion(true);
    QWidget editor;
    EditorMenu menu(&editor, QStringLiteral("en"));
    int copied = 0, selected = 0;
    menu.add_command(
        QStringLiteral("copy"), QStringLiteral("copy"), [&copied] { ++copied; }, c.copy_enabled,
        QStringLiteral("Ctrl+C"));
    menu.add_command(
        QStringLiteral("select_all"), QStringLiteral("select-all"), [&selected] { ++selected; }, true,
        QStringLiteral("Ctrl+A"));
    // popup() returns at once, unlike exec(), so the test can send the key itself.
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));

    QTest::keyClick(&menu, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copied, c.copied ? 1 : 0);
    EXPECT_EQ(menu.isVisible(), c.stays_open);
    // Select-all is enabled in both cases, so a key that slipped past a disabled copy to the next
    // usable entry would be counted here.
    EXPECT_EQ(selected, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditorMenuKeys,
                         ::testing::Values(KeyCase{"disabled", false, false, true},
                                           KeyCase{"enabled", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An icon folder of the test's own with one icon that fills its whole box.
class BlockIcon {
public:
    // The old value is saved before it is overwritten, and the variable is set before icon_dir()
    // is asked for the folder. The rectangle is filled with currentColor, which leaves its color
    // to whoever draws the icon.
    BlockIcon()
    {
        saved_root_ = qgetenv("KELDRIN_ROOT");
        qputenv("KELDRIN_ROOT", QFile::encodeName(root_.path()));
        QDir().mkpath(icon_dir());
        QFile file(QDir(icon_dir()).filePath(NAME + QStringLiteral(".svg")));
        if (file.open(QIODevice::WriteOnly))
            file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">)"
                       R"(<rect width="16" height="16" fill="currentColor"/></svg>)");
    }
    // Runs before the members are destroyed, so the variable no longer points at the temporary
    // folder when root_ removes it.
    ~BlockIcon() { qputenv("KELDRIN_ROOT", saved_root_); }
    // A copy would put the variable back when it died, while the first object still relied on it.
    BlockIcon(const BlockIcon&) = delete;
    BlockIcon& operator=(const BlockIcon&) = delete;

    // Unique to this test: icon pixmaps are cached for the process.
    static inline const QString NAME = QStringLiteral("editor-menu-test-block");

private:
    QTemporaryDir root_;
    QByteArray saved_root_;
};

TEST(EditorMenuTest, EntriesCarryTextKeyShortcutAndTintedIcons)
{
    MotionAndTheme motion(true);
    BlockIcon block;
    QWidget editor;
    for (const char* lang : {"zh", "en"}) {
        EditorMenu menu(&editor, QString::fromLatin1(lang));
        QAction* copy = menu.add_command(QStringLiteral("copy"), BlockIcon::NAME, {}, false,
                                         QStringLiteral("Ctrl+C"));
        // Left at the defaults for the enabled state and the shortcut, which is why the shortcut
        // is expected to be empty below.
        QAction* clear = menu.add_command(QStringLiteral("clear_view"), BlockIcon::NAME, {});
        EXPECT_EQ(copy->text(), tr(QString::fromLatin1(lang), QStringLiteral("copy")));
        EXPECT_EQ(copy->data().toString(), QStringLiteral("copy"));
        EXPECT_FALSE(copy->isEnabled());
        EXPECT_EQ(copy->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
        // With this context the key acts only while a widget holding the action has focus, so the
        // entry doesn't claim Ctrl+C for the whole window.
        EXPECT_EQ(copy->shortcutContext(), Qt::WidgetShortcut);
        EXPECT_TRUE(clear->shortcut().isEmpty());
        EXPECT_EQ(menu.objectName(), QStringLiteral("editorContextMenu"));

        // The disabled look of an icon is drawn in `faint`, the normal one in `fg`.
        const auto ink = [](const QIcon& icon, QIcon::Mode mode) {
            // Takes the first fully opaque pixel, since a partly transparent one could be a
            // blended edge. An icon with none gives an invalid color.
            const QImage image = icon.pixmap(QSize(16, 16), mode).toImage();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y).alpha() == 255)
                        return image.pixelColor(x, y);
            return QColor();
        };
        EXPECT_TRUE(near_color(ink(copy->icon(), QIcon::Disabled), tokens().faint));
        // Asked of the disabled entry too: its icon carries both looks, whatever state the action
        // is in.
        EXPECT_TRUE(near_color(ink(copy->icon(), QIcon::Normal), tokens().fg));
    }
}

TEST(EditorMenuTest, FilledInValuesShowLiterally)
{
    QWidget editor;
    EditorMenu menu(&editor, QStringLiteral("en"));
    QAction* entry = menu.add_command(QStringLiteral("macro_delete_item"), QStringLiteral("trash-2"), {},
                                      true, {}, {{QStringLiteral("name"), test::MARKUP_NAME}});
    const QString shown = tr(QStringLiteral("en"), QStringLiteral("macro_delete_item"),
                             {{QStringLiteral("name"), test::MARKUP_NAME}});
    // Qt shows "&&" as one "&" and makes no mnemonic of it.
    EXPECT_EQ(QString(entry->text()).replace(QStringLiteral("&&"), QStringLiteral("&")), shown);
    // A single "&" would turn the next letter into a mnemonic, as in "R&D", which would give Alt+D
    // and hide the "&".
    EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).isEmpty());
}

TEST(RoundedMenuTest, EntriesShowLiterallyAndCallTheirSlot)
{
    RoundedMenu menu;
    int called = 0;
    QAction* entry = menu.addAction(test::MARKUP_NAME, [&called] { ++called; });
    EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).isEmpty());
    EXPECT_EQ(QString(entry->text()).replace(QStringLiteral("&&"), QStringLiteral("&")), test::MARKUP_NAME);
    entry->trigger();
    EXPECT_EQ(called, 1);
    QAction* plain = menu.addAction(QStringLiteral("Rename"));
    plain->setCheckable(true);
    // Triggering a checkable action toggles it, so the check mark shows that the entry added
    // without a slot is a working action.
    plain->trigger();
    EXPECT_TRUE(plain->isChecked());
}

TEST(FadeMenuTest, FadesInOverMedOnEveryShow)
{
    MotionAndTheme motion(false);
    RoundedMenu menu;
    menu.addAction(QStringLiteral("Rename"));
    // Two rounds on one menu: unlike the dialog, which fades only on its first show, the menu must
    // start its fade again after each hide.
    for (int round = 0; round < 2; ++round) {
        menu.popup(QPoint(50, 50));
        auto* fade = menu.findChild<QPropertyAnimation*>();
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->duration(), MED);
        EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
        QTRY_COMPARE(fade->state(), QAbstractAnimation::Stopped);
        EXPECT_DOUBLE_EQ(menu.windowOpacity(), 1.0);
        menu.hide();
    }
    // Switched while the menu already exists, so the setting has to be read at each show. The
    // opacity is checked without waiting, so a fade just begun would fail.
    set_reduced(true);
    menu.popup(QPoint(50, 50));
    EXPECT_DOUBLE_EQ(menu.windowOpacity(), 1.0);
}

}  // namespace
}  // namespace nv
