/*
 * Chooses font families for the interface and for content, and builds fonts and style-sheet text
 * from them. The interface side starts from the recorded family, so set_ui_font has to run before
 * the fonts and style sheets that should use it are built; those made earlier do not change. Both
 * lists of choices register the font folder first and then ask the font database, so that the
 * folder's families are among those it knows. The recorded family and the list of registered
 * families are the state shared between calls.
 */
#include "ui/appearance/fonts.h"

#include "paths.h"
#include "text_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>
#include <optional>

namespace nv {

const QStringList CHROME_FAMILIES{
    QStringLiteral("Microsoft YaHei UI"),
    QStringLiteral("Microsoft YaHei"),
    QStringLiteral("Segoe UI"),
};

const QStringList PREFERRED{
    QStringLiteral("Maple Mono Normal NL CN"),
    QStringLiteral("Sarasa Mono SC"),
    QStringLiteral("Source Han Mono SC"),
    QStringLiteral("Consolas"),
    QStringLiteral("Cascadia Mono"),
    QStringLiteral("DejaVu Sans Mono"),
    QStringLiteral("Courier New"),
    QStringLiteral("Microsoft YaHei"),
};

namespace {

// Empty until set_ui_font() is called; chrome_families() then returns the fallbacks alone.
QString ui_family;
// Without a value until the folder has been read. An empty list is a result too, and stops a
// second attempt.
std::optional<QStringList> bundled;

// Keeps the first position of a family, so the order of the calls sets the priority. Names are
// compared with case.
void append_once(QStringList& list, const QString& family)
{
    if (!list.contains(family))
        list.append(family);
}

bool installed(const QString& family, const QStringList& families) { return families.contains(family); }

// The family that a system font actually resolves to, not an alias of it.
QString resolved_family(QFontDatabase::SystemFont which)
{
    return QFontInfo(QFontDatabase::systemFont(which)).family();
}

}  // namespace

void set_ui_font(const QString& family) { ui_family = family; }

QStringList chrome_families()
{
    QStringList families;
    if (!ui_family.isEmpty())
        families.append(ui_family);
    // The recorded family may itself be a fallback: with "Segoe UI" recorded it comes first and is
    // not repeated at the end.
    for (const QString& f : CHROME_FAMILIES)
        append_once(families, f);
    return families;
}

QFont chrome_font(int pixel_size, QFont::Weight weight)
{
    QFont font;
    font.setFamilies(chrome_families());
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    return font;
}

QString css_family(const QString& family)
{
    QString name = family;
    // A quote or backslash in the name could end or alter the quoted text. They go before
    // trimming, so that a name made only of quotes and spaces also ends up empty and takes the
    // default.
    name.remove(QLatin1Char('\\')).remove(QLatin1Char('"'));
    name = name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("monospace");
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString chrome_css_family()
{
    QStringList quoted;
    for (const QString& f : chrome_families())
        quoted.append(css_family(f));
    return quoted.join(QStringLiteral(", "));
}

QStringList load_bundled_fonts()
{
    if (bundled)
        return *bundled;
    QStringList families;
    const QDir dir(font_dir());
    if (dir.exists()) {
        // The sort order fixes the order of the returned families, and with it the head of
        // font_choices().
        const QStringList files = dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")},
                                                QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString& file : files) {
            const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
            // A negative id means that Qt could not load the file; the remaining files are still
            // tried.
            if (id < 0)
                continue;
            for (const QString& f : QFontDatabase::applicationFontFamilies(id))
                append_once(families, f);
        }
    }
    // Stored even when the folder is missing, so fonts added to it later are not seen until the
    // process restarts.
    bundled = families;
    return families;
}

QStringList font_choices()
{
    // Must run before the database is queried, or the folder's families could be missing from its
    // list.
    const QStringList registered = load_bundled_fonts();
    const QStringList families = QFontDatabase::families();
    QStringList choices;
    for (const QStringList* list : {&registered, &PREFERRED})
        for (const QString& f : *list)
            if (installed(f, families) || registered.contains(f))
                append_once(choices, f);
    for (const QString& f : families)
        if (QFontDatabase::isFixedPitch(f))
            append_once(choices, f);
    return choices;
}

QString choose_font(const QString& requested)
{
    const QStringList choices = font_choices();
    if (!requested.isEmpty() && choices.contains(requested))
        return requested;
    // Goes by the order of PREFERRED, not of the choices, which begin with the folder's families.
    // A folder family outside PREFERRED is thus picked by default only when no preferred one is
    // offered.
    for (const QString& f : PREFERRED)
        if (choices.contains(f))
            return f;
    if (!choices.isEmpty())
        return choices.front();
    return resolved_family(QFontDatabase::FixedFont);
}

QFont mono_font(const QString& family, int point_size)
{
    QFont font(family);
    // The hint guides Qt's substitute when the family is not available.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(point_size);
    return font;
}

QStringList ui_font_choices()
{
    // Called for its effect on the database; the returned list is not needed here.
    load_bundled_fonts();
    QStringList families = QFontDatabase::families();
    QStringList choices;
    for (const QString& f : CHROME_FAMILIES)
        if (installed(f, families))
            choices.append(f);
#ifndef Q_OS_WIN
    // Without the Windows families the system's own interface font is the
    // natural default, not whichever family sorts first.
    if (const QString general = resolved_family(QFontDatabase::GeneralFont); installed(general, families))
        append_once(choices, general);
#endif
    // Each name is folded once and kept beside the original, rather than folded again in every
    // comparison.
    QList<std::pair<QString, QString>> by_folded;
    for (const QString& f : families)
        by_folded.append({case_fold(f), f});
    // Stable, so names that differ only in case keep the order of the database.
    std::stable_sort(by_folded.begin(), by_folded.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [folded, f] : by_folded)
        append_once(choices, f);
    return choices;
}

QString choose_ui_font(const QString& requested)
{
    const QStringList choices = ui_font_choices();
    if (choices.contains(requested))
        return requested;
    // The front is the first installed family of CHROME_FAMILIES; without one it is the system's
    // general family off Windows, or else the first name in folded order.
    if (!choices.isEmpty())
        return choices.front();
    return resolved_family(QFontDatabase::GeneralFont);
}

}  // namespace nv
