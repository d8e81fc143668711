// Outside text kept literal in tooltips and menu entries.
#include "ui/widgets/outside_text.h"

#include "qt_print.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace nv {
namespace {


class OutsideText : public testing::TestWithParam<const char*> {};

TEST_P(OutsideText, TooltipShowsTheTextAsItIs)
{
    const QString text = QString::fromUtf8(GetParam());
    const QString tip = plain_tooltip(text);
    if (!Qt::mightBeRichText(tip)) {
        EXPECT_EQ(tip, text);
        return;
    }
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), text);
}

TEST_P(OutsideText, MenuTextShowsEveryAmpersand)
{
    const QString text = QString::fromUtf8(GetParam());
    QString shown = menu_text(text);
    // Qt turns "&&" back into one "&" and takes a lone "&x" as a mnemonic.
    EXPECT_EQ(shown.replace(QStringLiteral("&&"), QStringLiteral("&")), text);
    EXPECT_EQ(menu_text(text).count(u'&'), 2 * text.count(u'&'));
}

INSTANTIATE_TEST_SUITE_P(Texts, OutsideText,
                         testing::Values("COM3", "Tom & Jerry", "<b>bold</b>", "<img src=\"/etc/passwd\">",
                                         "a &amp; b", "&&", "串口 <1>", "line\nbreak <i>x</i>", ""));

}  // namespace
}  // namespace nv
