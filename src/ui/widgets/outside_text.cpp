/*
 * Rewrites text so Qt shows it literally: tooltips by escaping markup, menu entries by doubling
 * ampersands ("A & B" becomes "A && B").
 */
#include "ui/widgets/outside_text.h"

#include <QTextDocument>

namespace nv {

QString plain_tooltip(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString menu_text(const QString& text)
{
    QString doubled = text;
    return doubled.replace(u'&', QStringLiteral("&&"));
}

}  // namespace nv
