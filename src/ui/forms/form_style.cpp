/*
 * Builds the drop-down menu style sheet from the active theme's colours, and breaks note texts
 * into lines by measured pixel width. wrap_lines() splits and trims the paragraphs, and
 * wrap_paragraph() fills lines from each.
 */
#include "ui/forms/form_style.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"

#include <QFontMetrics>


#include <algorithm>

namespace nv::form_style {

QString menu_qss()
{
    const Tokens& t = tokens();
    return QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                          " padding: 4px; font-family: %4; font-size: 14px; }"
                          "QMenu::item { padding: 0px 12px; min-height: 32px; border-radius: 6px;"
                          " background: transparent; }"
                          "QMenu::item:selected { background: %5; }"
                          "QMenu::item:disabled { color: %6; }")
        .arg(hex(t.raised), hex(t.fg), hex(t.line), chrome_css_family(), hex(t.hover), hex(t.faint));
}

namespace {

// With a limit of 20 and characters 8 wide, two fit (16) and the third (24) starts a new line. A
// character wider than the limit still gets a line, because an empty line accepts anything.
void wrap_paragraph(const QString& paragraph, int limit, const QFontMetrics& metrics, QStringList& lines)
{
    QString line;
    // Walking code points keeps surrogate pairs whole.
    for (const char32_t code : paragraph.toUcs4()) {
        const QString character = QString::fromUcs4(&code, 1);
        if (!line.isEmpty() && metrics.horizontalAdvance(line + character) > limit) {
            lines.append(line);
            line.clear();
        }
        line += character;
    }
    if (!line.isEmpty())
        lines.append(line);
}

}  // namespace

QStringList wrap_lines(const QString& text, int width, const QFont& font)
{
    const int limit = std::max(8, width);
    const QFontMetrics metrics(font);
    QStringList lines;
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& raw : unified.split(u'\n')) {
        const QString paragraph = raw.trimmed();
        if (!paragraph.isEmpty())
            wrap_paragraph(paragraph, limit, metrics, lines);
    }
    return lines;
}

}  // namespace nv::form_style
