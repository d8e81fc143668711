#pragma once
// The interface fonts (proportional, sized in pixels) and the content fonts
// (monospace, sized in points) with the families offered for both, and the
// registration of the font folder. GUI thread only.

#include <QFont>
#include <QString>
#include <QStringList>

namespace nv {

// Interface fallback families, in order, after the chosen interface family.
extern const QStringList CHROME_FAMILIES;
// Content families in fallback order.
extern const QStringList PREFERRED;

// Records the interface family that the interface fonts and style sheets use.
void set_ui_font(const QString& family);
// The recorded family followed by CHROME_FAMILIES, each once.
QStringList chrome_families();
// An interface font: chrome_families() at a pixel size (12 to 16) and weight.
QFont chrome_font(int pixel_size, QFont::Weight weight = QFont::Normal);
// The interface families as style-sheet text: each quoted (quotes and
// backslashes removed, white space trimmed, empty as "monospace"), joined by ", ".
QString chrome_css_family();
// One family quoted for a style sheet, as chrome_css_family() quotes each.
QString css_family(const QString& family);

// Registers the ".otf" and ".ttf" files of the font folder once per process, in
// file-name order, skipping files Qt refuses; returns the families they bring.
QStringList load_bundled_fonts();

// The content families offered: the font folder's and the PREFERRED ones that
// exist, then every other fixed-pitch family of the font database.
QStringList font_choices();
// The requested content family when it is offered; else the first PREFERRED
// family offered; else the first offered; else the system's fixed font.
QString choose_font(const QString& requested = {});
// A content font: the family, monospace, fixed pitch, at a point size.
QFont mono_font(const QString& family, int point_size = 11);

// The interface families offered: the installed CHROME_FAMILIES in order,
// then (off Windows) the system's general family, then every other family
// sorted by case-folded name.
QStringList ui_font_choices();
// The requested interface family when it is offered; else the first offered;
// else the system's general font.
QString choose_ui_font(const QString& requested = {});

}  // namespace nv
