#pragma once
// Screenshots of widgets for people to look at: each grab goes to
// gallery/<name>-<theme>-<lang>.png in the test build folder. Tests never
// compare them; they sample pixels of grabs themselves.

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace nv::test {

inline const std::initializer_list<const char*> GALLERY_THEMES{"dark", "light"};
inline const std::initializer_list<const char*> GALLERY_LANGS{"zh", "en"};

// A gallery suite's parameter: a theme and an interface language.
using GalleryLook = std::pair<const char*, const char*>;
inline constexpr GalleryLook GALLERY_LOOKS[] = {
    {"dark", "zh"}, {"dark", "en"}, {"light", "zh"}, {"light", "en"}};
inline std::string gallery_look_name(const ::testing::TestParamInfo<GalleryLook>& info)
{
    return std::string(info.param.first) + "_" + info.param.second;
}
// Runs a gallery suite once in each theme and language.
#define NV_GALLERY_LOOKS(prefix, suite)                                                     \
    INSTANTIATE_TEST_SUITE_P(prefix, suite, ::testing::ValuesIn(::nv::test::GALLERY_LOOKS), \
                             ::nv::test::gallery_look_name)

// Makes the theme active and applies its style sheet to the application, as
// the main window does on a theme change.
inline void apply_theme(const QString& theme) { qApp->setStyleSheet(qss(theme, choose_font())); }

// Writes the widget's grab and returns the file's path (empty on failure).
inline QString save_gallery(QWidget& widget, const QString& name, const QString& theme, const QString& lang)
{
    const QDir dir(QStringLiteral(NV_TEST_BINARY_DIR "/gallery"));
    if (!dir.mkpath(QStringLiteral(".")))
        return {};
    const QString path = dir.filePath(name + u'-' + theme + u'-' + lang + QStringLiteral(".png"));
    return widget.grab().save(path) ? path : QString();
}

// Shots of one theme and language (the test's parameter), with motion off
// and the interface font chosen; everything goes back to the defaults after.
class GalleryTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    void SetUp() override
    {
        theme = QString::fromLatin1(GetParam().first);
        lang = QString::fromLatin1(GetParam().second);
        set_reduced(true);
        set_ui_font(choose_ui_font());
        test::apply_theme(theme);
    }
    void TearDown() override
    {
        qApp->setStyleSheet({});
        set_ui_font({});
        set_active(u"dark");
        set_reduced(false);
    }
    QString t(const char* key) const { return tr(lang, key); }
    void save(QWidget& widget, const char* name)
    {
        QCoreApplication::processEvents();
        EXPECT_FALSE(test::save_gallery(widget, QString::fromLatin1(name), theme, lang).isEmpty());
    }

    QString theme;
    QString lang;
};

}  // namespace nv::test
