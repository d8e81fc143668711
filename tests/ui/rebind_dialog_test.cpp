// The question before a window that shows sessions is closed, and the rows
// that refused session saves are shown on.
#include "i18n.h"
#include "ui/forms/session_choice.h"
#include "ui/sessions/rebind_dialog.h"
#include "ui/sessions/session_form.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"

#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Checks which form row a refused save is shown on, and how the dialog for closing a window
// collects a new window for each of its sessions. error_row_key turns an error code into a row
// key, and SessionForm must know the keys it gives. The dialog is built from sessions, candidate
// windows and an available height; its choices enable OK and feed rebind(), and the height limits
// its scroll area.
TEST(ErrorRowKey, FollowsTheCodeTable)
{
    const std::pair<const char*, const char*> table[] = {
        {"dup_name", "name"},         {"bad_port", "port"},           {"bad_window", "window"},
        {"bad_baud", "baud"},         {"bad_data_bits", "data_bits"}, {"bad_parity", "parity"},
        {"bad_stop", "stop_bits"},    {"bad_flow", "flow"},           {"bad_codec", "codec"},
        {"bad_line", "line_mode"},    {"bad_color", "color"},         {"bad_idle", "idle_ms"},
        {"bad_log_mode", "log_mode"}, {"electrical_locked", "port"},  {"connected_delete", "name"},
        {"something_else", "name"},
    };
    // Each code is passed with "port" as the field list, which shows that the list is ignored for
    // these codes. An unknown code falls back to "name".
    for (const auto& [code, key] : table)
        EXPECT_EQ(error_row_key(QString::fromLatin1(code), u"port"_s), QString::fromLatin1(key)) << code;
    // For "missing" the list decides: its first entry is taken, so "port,window" gives "port", and
    // an empty list gives "name".
    EXPECT_EQ(error_row_key(u"missing"_s, u"port,window"_s), u"port"_s);
    EXPECT_EQ(error_row_key(u"missing"_s, u"window"_s), u"window"_s);
    EXPECT_EQ(error_row_key(u"missing"_s, {}), u"name"_s);
}

TEST(ErrorRowKey, LandsOnTheFormRow)
{
    // The keys the table gives are ones the form binds.
    SessionForm form(u"en"_s);
    form.set_error(error_row_key(u"bad_stop"_s, {}), u"x"_s);
    EXPECT_TRUE(form._errors.value(u"stop_bits"_s)->shown);
    form.set_error(error_row_key(u"missing"_s, u"window"_s), u"y"_s);
    EXPECT_TRUE(form._errors.value(u"window"_s)->shown);
    EXPECT_FALSE(form._errors.value(u"field_name"_s)->shown);
}

class RebindDialogTest : public ::testing::Test {
protected:
    RebindDialogTest() : theme(true) {}
    test::MotionAndTheme theme;
    QWidget host;
};

TEST_F(RebindDialogTest, OkWaitsForEverySession)
{
    RebindDialog dialog(u"en"_s, {{u"s1"_s, u"<b>Board</b>"_s}, {u"s2"_s, u"Meter"_s}},
                        {{u"w2"_s, u"Two"_s}, {u"w3"_s, u"Three"_s}}, 900, &host);
    EXPECT_EQ(dialog.width(), 400);
    EXPECT_EQ(dialog.title_label()->text(), u"Close window"_s);
    EXPECT_EQ(dialog.ok_btn()->label(), u"OK"_s);
    EXPECT_EQ(dialog.scroll()->viewport()->objectName(), u"rebindViewport"_s);
    EXPECT_EQ(dialog.scroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    ASSERT_EQ(dialog.choices().size(), 2);
    SessionChoice* first = dialog.choices()[0];
    // The placeholder comes first, then the two windows, so index 1 is "Two" and index 2 is
    // "Three".
    ASSERT_EQ(first->count(), 3);
    EXPECT_EQ(first->itemText(0), u"Choose"_s);
    EXPECT_EQ(first->itemText(2), u"Three"_s);
    // The session's name shows as it is, never as markup.
    bool literal = false;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        literal = literal || (label->text() == u"<b>Board</b>"_s && label->textFormat() == Qt::PlainText);
    EXPECT_TRUE(literal);

    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    first->setCurrentIndex(1);
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    dialog.choices()[1]->setCurrentIndex(2);
    EXPECT_TRUE(dialog.ok_btn()->isEnabled());
    // Going back to the placeholder withdraws the choice, so OK must be disabled again.
    first->setCurrentIndex(0);
    EXPECT_FALSE(dialog.ok_btn()->isEnabled());
    first->setCurrentIndex(2);
    // Two sessions may move to the same window; both end on w3 here.
    const QHash<QString, QString> expected{{u"s1"_s, u"w3"_s}, {u"s2"_s, u"w3"_s}};
    EXPECT_EQ(dialog.rebind(), expected);
}

TEST_F(RebindDialogTest, ScrollHeightIsBoundByTheWindow)
{
    EXPECT_EQ(RebindDialog::scroll_height(120, 1000), 120);
    // The limit is 85% of the second argument less 150. For 200 that is 170 - 150 = 20, which is
    // raised to 80. Content shorter than the limit keeps its own height, so 50 stays 50.
    EXPECT_EQ(RebindDialog::scroll_height(2000, 1000), 700);  // 850 - 150
    EXPECT_EQ(RebindDialog::scroll_height(2000, 200), 80);    // never below 80
    EXPECT_EQ(RebindDialog::scroll_height(50, 200), 50);

    QList<WindowEntry> many;
    for (int i = 0; i < 30; ++i)
        many.append({QString::number(i), u"Session "_s + QString::number(i)});
    RebindDialog dialog(u"zh"_s, many, {{u"w2"_s, u"二"_s}}, 600, &host);
    // Thirty rows need more than the limit, so the scroll area takes all of it: 85% of 600 is 510.
    EXPECT_EQ(dialog.scroll()->height(), 360);  // 510 - 150
    EXPECT_EQ(dialog.title_label()->text(), tr(u"zh"_s, u"rebind_title"_s));
}

}  // namespace
}  // namespace nv
