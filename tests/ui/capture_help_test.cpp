// The capture help dialog: its size on small screens, its eight sections
// with literal text, and moving it by the header or the margin above it.
#include "i18n.h"
#include "ui/appearance/motion.h"
#include "ui/capture/capture_help.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"
#include "widget_support.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Checks the help dialog with English texts from a lookup function that the caller hands in, which
// lets a test replace one body without touching the real texts. The size rule is tested as a plain
// function and then on a real dialog. The content is read back from the dialog's labels, and
// dragging is tested by sending mouse events to the dialog and its header and comparing window
// positions.
CaptureHelpDialog::Say english()
{
    return [](const QString& key) { return tr(u"en"_s, key); };
}

TEST(CaptureHelp, SizeFollowsTheScreen)
{
    // The expected size is the available size less 40 each way, at most 700 by 720, with the width
    // kept at 480 or more. So 600 x 500 gives 560 x 460, while 400 x 300 gives 360 raised to 480,
    // and 260, as the height has no such floor here.
    const std::vector<std::pair<QSize, QSize>> cases{{{1600, 1000}, {700, 720}},
                                                     {{600, 500}, {560, 460}},
                                                     {{400, 300}, {480, 260}},
                                                     {{740, 760}, {700, 720}}};
    for (const auto& [available, expected] : cases)
        EXPECT_EQ(help_size(available), expected) << available.width() << "x" << available.height();
    CaptureHelpDialog dialog(nullptr, english());
    EXPECT_EQ(dialog.size(), QSize(700, 720));
    EXPECT_EQ(dialog.minimumWidth(), 480);
}

TEST(CaptureHelp, EightSectionsOfLiteralParagraphs)
{
    test::MotionAndTheme motion(true);
    CaptureHelpDialog dialog(nullptr, [](const QString& key) {
        if (key == u"capture_help_events_body")
            return u"first <b>bold</b> & more\nsecond"_s;
        return tr(u"en"_s, key);
    });
    EXPECT_EQ(dialog.title_label()->text(), u"Raw capture and review guide"_s);
    // isVisibleTo() asks whether the button would show along with the dialog; isVisible() would be
    // false for any child here, as the dialog is not shown.
    EXPECT_FALSE(dialog.cancel_btn()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.ok_btn()->label(), u"Close"_s);
    EXPECT_EQ(dialog.subtitle->text(), u"Parameters, record semantics and data export"_s);
    EXPECT_EQ(dialog.header->toolTip(), u"Drag the header to move the window"_s);
    EXPECT_EQ(dialog.title_label()->parentWidget(), dialog.header);
    EXPECT_EQ(dialog.content->objectName(), u"captureHelpContent"_s);

    QStringList titles;
    QStringList paragraphs;
    // The text format tells the two kinds of label apart: section titles are plain text, body
    // paragraphs are not.
    for (const QLabel* label : dialog.content->findChildren<QLabel*>()) {
        if (label->textFormat() == Qt::PlainText)
            titles.append(label->text());
        else
            paragraphs.append(label->text());
    }
    ASSERT_EQ(titles.size(), 8);
    EXPECT_EQ(titles.front(), u"Purpose and workflow"_s);
    EXPECT_EQ(titles.back(), u"Abnormal states and data integrity"_s);
    // 2 + 2 + 2 + 3 + 4 + 3 + 4 + 3 paragraphs, with the events body replaced by two lines.
    EXPECT_EQ(paragraphs.size(), 23);
    // Index 2 follows the two paragraphs of the first section, so it is the first line of the
    // replaced body. Rendering the HTML back to plain text must give the tags and the ampersand as
    // typed, which holds only if they were escaped.
    QTextDocument shown;
    shown.setHtml(paragraphs[2]);
    EXPECT_EQ(shown.toPlainText(), u"first <b>bold</b> & more"_s);
    for (const auto& [title, body] : SECTIONS)
        EXPECT_NE(tr(u"en"_s, QString::fromLatin1(body)), QString::fromLatin1(body)) << title;
}

TEST(CaptureHelp, DraggingTheHeaderOrTheMarginAboveMovesTheDialog)
{
    test::MotionAndTheme motion(true);
    CaptureHelpDialog dialog(nullptr, english());
    dialog.move(100, 100);
    ASSERT_TRUE(test::show_active(dialog));
    const QPoint start = dialog.pos();
    // Above the title, in the dialog's own margin.
    const QPoint margin(200, 6);
    QTest::mousePress(&dialog, Qt::LeftButton, {}, margin);
    EXPECT_TRUE(dialog.header->dragging());
    // Built by hand so that the move carries the held left button and an exact global position. It
    // goes to the header, which took over the drag from the press on the dialog.
    QMouseEvent move(QEvent::MouseMove, QPointF(margin + QPoint(30, 20)),
                     QPointF(dialog.mapToGlobal(margin + QPoint(30, 20))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.header, &move);
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));
    QTest::mouseRelease(dialog.header, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(dialog.header->dragging());

    const QPoint moved = dialog.pos();
    const QPoint on_header = dialog.header->rect().center();
    QTest::mousePress(dialog.header, Qt::LeftButton, {}, on_header);
    // The global point is computed anew because the first drag moved the dialog; the offset is
    // negative this time to cover the other direction.
    QMouseEvent drag(QEvent::MouseMove, QPointF(on_header - QPoint(10, 5)),
                     QPointF(dialog.header->mapToGlobal(on_header - QPoint(10, 5))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.header, &drag);
    EXPECT_EQ(dialog.pos(), moved - QPoint(10, 5));
    QTest::mouseRelease(dialog.header, Qt::LeftButton, {}, on_header);

    // A press below the header does not drag; other buttons never do.
    const QPoint below(200, dialog.header->geometry().bottom() + 30);
    QTest::mousePress(&dialog, Qt::LeftButton, {}, below);
    EXPECT_FALSE(dialog.header->dragging());
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, below);
    QTest::mousePress(dialog.header, Qt::RightButton, {}, on_header);
    EXPECT_FALSE(dialog.header->dragging());
    QTest::mouseRelease(dialog.header, Qt::RightButton, {}, on_header);
    dialog.reject();
}

}  // namespace
}  // namespace nv
