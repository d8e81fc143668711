#pragma once
// Screenshots of widgets for people to look at: each grab goes to
// gallery/<name>-<theme>-<lang>.png in the test build folder. Tests never
// compare them; they sample pixels of grabs themselves.

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <initializer_list>

namespace nv::test {

inline const std::initializer_list<const char*> GALLERY_THEMES{"dark", "light"};
inline const std::initializer_list<const char*> GALLERY_LANGS{"zh", "en"};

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

}  // namespace nv::test
