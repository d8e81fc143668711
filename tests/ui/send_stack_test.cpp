// The hand layout of the send dock's body: the top row, the column, the
// repeat note and the input's frame.
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_field.h"
#include "ui/send_rig.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"

#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Starts each test with session "a" selected in a shown panel, so the geometry it reads is the
// placed one and not that of a widget before its first layout.
class SendStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.add(QStringLiteral("a"));
        rig.select(QStringLiteral("a"));
        rig.panel.show();
        // Lets the pending show and layout events run before a test measures anything.
        QCoreApplication::processEvents();
    }
    // The top row's controls, left to right, as placed.
    std::vector<QRect> controls() const
    {
        std::vector<QRect> out;
        for (QWidget* control : parts.bar_controls())
            out.push_back(control->geometry());
        return out;
    }

    // Declared ahead of rig, so the theme is set before the widgets are built and outlasts them.
    test::MotionAndTheme motion{true};
    test::SendRig rig;
    const SendParts& parts = rig.parts();
};

TEST_F(SendStackTest, TopRowEndsAtTheRightEdgeAboveTheColumn)
{
    const auto placed = controls();
    const int bar = parts.bar->width();
    // QRect::right() is left + width - 1, hence the + 1: a control at 0 that is 10 px wide has
    // right() 9 and ends at 10.
    EXPECT_EQ(placed.back().right() + 1, bar);
    for (std::size_t i = 1; i < placed.size(); ++i)
        EXPECT_EQ(placed[i].left(), placed[i - 1].right() + 1 + BLOCK_GAP);
    EXPECT_EQ(placed.front().left(), parts.target_row->width() + BLOCK_GAP);
    for (const QRect& rect : placed)
        EXPECT_EQ(rect.height(), TARGET_ROW_H);
    // The string menus button stands exactly above the column.
    const QPoint column = parts.column->mapTo(rig.parts().body, QPoint(0, 0));
    // The button sits in the bar and the column lower down, so both are mapped to the body before
    // their x positions are compared.
    const QPoint macro = parts.macro->mapTo(rig.parts().body, QPoint(0, 0));
    EXPECT_EQ(macro.x(), column.x());
    EXPECT_EQ(parts.macro->width(), parts.column->width());
}

TEST_F(SendStackTest, HiddenControlTakesNoPlace)
{
    const int target = parts.target_row->width();
    const int hex = parts.hex_input->width();
    parts.hex_input->hide();
    place_send_bar(parts);
    // The target row gains the hidden control's width and also the one gap that went with it.
    EXPECT_EQ(parts.target_row->width(), target + hex + BLOCK_GAP);
}

TEST_F(SendStackTest, NarrowBarElidesTheTargetThenRunsPastTheEdge)
{
    rig.session(QStringLiteral("a")).name = QStringLiteral("A very long session name that cannot fit");
    rig.dock->_sync_send_target();
    // Bar width less the target row, so it includes the gap after the target. Adding 60 therefore
    // leaves exactly 60 px for the target.
    const int controls_width = parts.bar->width() - parts.target_row->width();
    parts.bar->resize(controls_width + 60, TARGET_ROW_H);
    EXPECT_EQ(parts.target_row->width(), 60);
    EXPECT_EQ(parts.target_label->width(), 60 - DOT - TARGET_GAP);
    EXPECT_TRUE(parts.target_label->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(parts.target_dot->x(), parts.target_label->width() + TARGET_GAP);

    // 100 px is less than the controls need: the target drops to nothing along with its gap, the
    // first control moves to 0, and the rest overflow on the right instead of shrinking.
    parts.bar->resize(100, TARGET_ROW_H);
    EXPECT_EQ(parts.target_row->width(), 0);
    EXPECT_EQ(parts.hex_input->x(), 0);
    EXPECT_GT(parts.macro->geometry().right(), 100);
}

TEST_F(SendStackTest, ColumnIsThreeBlocksHigh)
{
    EXPECT_EQ(column_content_height(parts), 112);
    EXPECT_EQ(parts.column->height(), 112);
    const int line_box = QFontMetrics(parts.input->font()).lineSpacing() * 5 + 12;
    EXPECT_EQ(parts.input_frame->height(), std::max(112, line_box));
    // The column's height is the floor for the input: asking for 40 gives 112, asking for 150
    // gives 150.
    EXPECT_EQ(fit_send_input(parts, 40), 112);
    EXPECT_EQ(fit_send_input(parts, 150), 150);
    parts.repeat_row->hide();
    // Hiding the repeat row takes off its height and one gap, 40 px together: 112 - 40 = 72.
    EXPECT_EQ(column_content_height(parts), 72);
}

TEST_F(SendStackTest, ColumnFitsTheWidestAction)
{
    const int width = action_width(parts);
    const QFontMetrics interval(parts.interval->font());
    // Measured with a six-digit interval and its unit plus 24 px, whatever the field shows at the
    // moment.
    EXPECT_GE(width,
              interval.horizontalAdvance(QStringLiteral("100000") + parts.interval->suffixText()) + 24);
    EXPECT_GE(width, parts.send->sizeHint().width());
    EXPECT_GE(width, parts.repeat->sizeHint().width()
                         + QFontMetrics(parts.note->font()).horizontalAdvance(parts.note->text())
                         + BLOCK_GAP);
    for (QWidget* widget : {static_cast<QWidget*>(parts.send), static_cast<QWidget*>(parts.interval_shell),
                            parts.repeat_row, static_cast<QWidget*>(parts.macro)})
        EXPECT_EQ(widget->width(), width);
}

TEST_F(SendStackTest, RepeatNoteNeverCoversTheTitle)
{
    parts.note->show();
    place_repeat_note(parts);
    // The title ends 12 px before the row's right edge. In a 200 px row a 60 px title starts at
    // 128, and the note must end one gap before that.
    const int title_left = parts.repeat_row->width() - 12
                           - QFontMetrics(parts.repeat->font()).horizontalAdvance(parts.repeat->text());
    EXPECT_EQ(parts.note->geometry().right() + 1, title_left - BLOCK_GAP);
    EXPECT_EQ(parts.note->width(), QFontMetrics(parts.note->font()).horizontalAdvance(parts.note->text()));

    // A narrow row shrinks the note to the room after the box.
    parts.repeat_row->setFixedWidth(parts.repeat->sizeHint().width());
    // With no spare width the note starts at 22, just after the check box, and is cut to stay
    // inside the row.
    place_repeat_note(parts);
    EXPECT_EQ(parts.note->x(), 22);
    EXPECT_LE(parts.note->geometry().right() + 1, parts.repeat_row->width());

    parts.note->hide();
    place_repeat_note(parts);
    EXPECT_TRUE(parts.note->geometry().isEmpty());
}

TEST_F(SendStackTest, InputFrameRingsTheFocusedInput)
{
    EditorFrame* frame = parts.input_frame;
    const QColor field = tokens().field;
    EXPECT_EQ(test::snapshot(*frame).pixelColor(0, frame->height() / 2).rgb(), tokens().line.rgb());
    // Without focus the border is the 1 px line at x 0, so the input's mask already begins by x 1.
    EXPECT_TRUE(parts.input->mask().contains(QPoint(1, parts.input->height() / 2)));

    rig.panel.activateWindow();
    parts.input->setFocus();
    // Activation and focus arrive through the event loop, so this polls instead of checking once.
    QTRY_VERIFY(frame->focused());
    // The ring is 2 px in the focus colour and the input keeps clear of it.
    EXPECT_EQ(test::snapshot(*frame).pixelColor(1, frame->height() / 2).rgb(), tokens().focus.rgb());
    // Focus moves the mask's start from 1 to 3, which leaves a clear pixel after the ring at 0 and
    // 1.
    EXPECT_FALSE(parts.input->mask().contains(QPoint(2, parts.input->height() / 2)));
    EXPECT_TRUE(parts.input->mask().contains(QPoint(3, parts.input->height() / 2)));
    EXPECT_EQ(parts.input->palette().color(QPalette::Base), field);
}

}  // namespace
}  // namespace nv
