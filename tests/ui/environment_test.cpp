// The test application every widget test relies on: the pinned screens,
// style and fonts that make grabs and text widths repeatable.
#include "ui/appearance/fonts.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(TestApplication, HasAPlainAndAScaledScreen)
{
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        GTEST_SKIP() << "screens come from the display on " << QGuiApplication::platformName().toStdString();
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1600, 1000));
    EXPECT_EQ(screens[1]->devicePixelRatio(), 1.5);
}

TEST(TestApplication, UsesFusionAndThePinnedFontFolder)
{
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE"));
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"));
    EXPECT_TRUE(load_bundled_fonts().contains(QStringLiteral("DejaVu Sans Mono")));
}

}  // namespace
}  // namespace nv
