// The widget tests run in one application on the offscreen platform (unless
// QT_QPA_PLATFORM names another, such as xcb under Xvfb) with fixed screens,
// no desktop theme or style override and a pinned font folder, so that sizes,
// colours and text widths come out the same on every machine.
#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

namespace {

void pin_environment()
{
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    qputenv("KELDRIN_FONTS", QByteArrayLiteral(NV_UI_FONTS));
    // The build's resource folder, with the icons copied from the icon set.
    if (qEnvironmentVariableIsEmpty("KELDRIN_ROOT"))
        qputenv("KELDRIN_ROOT", QByteArrayLiteral(NV_PROGRAM_DIR));
    // Two screens side by side: a plain one, primary, and one at ratio 1.5.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=" NV_UI_SCREENS));
}

}  // namespace

int main(int argc, char** argv)
{
    pin_environment();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
